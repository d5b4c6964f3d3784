// One open libusb device handle, shared by the connection object that opened it and the pipe
// bindings made on it, with the claim of interface 0, the halt state of its endpoints and the
// transfers in flight.
#pragma once

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "library/transport/libusb/libusb_context.h"
#include "library/transport/libusb/libusb_interface_claim.h"
#include "library/transport/transport.h"

namespace tarvek::transport::libusb {

enum class EndpointKind { Bulk, Interrupt };

class OpenHandle {
  public:
    // `claimGateName`: see InterfaceClaim.
    OpenHandle(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
               const std::string& claimGateName);
    ~OpenHandle();
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;

    libusb_device_handle* handle() const { return handle_; }
    libusb_context* context() const { return context_->get(); }

    // Marks `endpoint` bound on this handle; no request to the device. TRANSPORT_PIPE_BOUND
    // when it is bound already.
    [[nodiscard]] TransportStatus bind(uint8_t endpoint);
    void unbind(uint8_t endpoint);

    // The kind of `endpoint` in the active configuration, as looked up before on this handle;
    // none when it was not, or when a transfer on it failed since (another process may have
    // set another configuration). Looking it up reads the active configuration from sysfs,
    // several system calls that bare libusb does not make per transfer.
    std::optional<EndpointKind> knownKind(uint8_t endpoint);
    void rememberKind(uint8_t endpoint, EndpointKind kind);
    // After a configuration was set: every endpoint is looked up anew.
    void forgetKinds();

    // A binding's share of the claim of interface 0: taken at its first transfer (or halt
    // clear), given back when the binding ends. On Linux a claim is exclusive between open
    // files. When the last share goes, the claim is kept for the next transfer (a lone user
    // claims once, as a program that owns the device does) unless another process wants it;
    // the handle's keeper thread gives a kept claim up as soon as one asks.
    struct ClaimShare {
        bool held = false;
    };

    // Clears the halt of `endpoint` when it may be halted: at its first use on this handle and
    // after a transfer on it stalled or failed. Otherwise no request at all: each clear is a
    // control transfer on the bus.
    [[nodiscard]] TransportStatus clearHaltIfNeeded(uint8_t endpoint, ClaimShare& share);

    // Runs `transfer` (filled but for its handle) to its end under the claim, taking `share`
    // of it first if need be (shared with the other bindings of this handle). A claim that
    // another process holds is waited for until `deadline`; what is left of the time goes to
    // the transfer. `await` runs libusb's events until the transfer's callback ran. Returns
    // the claim's status (TRANSPORT_TIMEOUT when another process kept it), or 0 after the
    // transfer ran; its own outcome is in the transfer.
    template <typename Await>
    [[nodiscard]] TransportStatus runTransfer(libusb_transfer* transfer,
                                              std::optional<ClaimClock::time_point> deadline,
                                              ClaimShare& share, Await await);

    // Gives `share` back; after the last share the claim is kept or released (see ClaimShare).
    void letGo(ClaimShare& share);

    // Whether another process waits for the claim that this handle holds.
    bool claimWantedElsewhere() { return claim_.wantedElsewhere(); }

    // Cancels the transfers in flight, waits for their end, releases the claim and closes
    // the handle. Later calls and transfers find the handle closed. Idempotent.
    void close();

  private:
    [[nodiscard]] TransportStatus enterActive();
    void leaveActive();
    [[nodiscard]] TransportStatus takeShare(ClaimShare& share,
                                            std::optional<ClaimClock::time_point> deadline);
    // Submits `transfer` with the time that is left until `deadline` as its time-out.
    [[nodiscard]] TransportStatus submit(libusb_transfer* transfer,
                                         std::optional<ClaimClock::time_point> deadline);
    void transferEnded(libusb_transfer* transfer);
    // Under claimMutex_ and mutex_, with no share left: keeps the claim for the next transfer,
    // or releases it when another process waits for it.
    void keepOrRelease();
    // The keeper thread: while the claim is kept, sleeps until another process asks for it.
    void keepClaim();
    void stopKeeper();

    std::shared_ptr<LibusbContext> context_;
    libusb_device_handle* handle_;
    std::atomic<bool> closing_ = false;

    // Serialises taking and giving back the claim (a first claim may wait); taken before
    // mutex_, never while libusb waits for a transfer.
    std::timed_mutex claimMutex_;
    InterfaceClaim claim_;  // guarded by claimMutex_

    // Guards everything below; libusb is never waited on for a transfer while it is held.
    std::mutex mutex_;
    std::condition_variable usersLeft_;
    bool closed_ = false;
    int shares_ = 0;          // bindings that hold a share of the claim
    bool claimKept_ = false;  // claimed from the kernel with no share: kept for the next one
    bool keeperStopping_ = false;
    std::condition_variable claimKeptChanged_;
    std::thread keeper_;  // started at the first kept claim
    int active_ = 0;      // threads in a transfer or a halt clear; close waits for them
    std::set<uint8_t> boundEndpoints_;
    std::set<uint8_t> clearedEndpoints_;             // known not to be halted
    std::map<uint8_t, EndpointKind> endpointKinds_;  // see knownKind
    std::set<libusb_transfer*> inFlight_;
};

template <typename Await>
TransportStatus OpenHandle::runTransfer(libusb_transfer* transfer,
                                        std::optional<ClaimClock::time_point> deadline,
                                        ClaimShare& share, Await await) {
    if (const TransportStatus status = enterActive(); status != TRANSPORT_SUCCESS) {
        return status;
    }
    TransportStatus status = takeShare(share, deadline);
    if (status == TRANSPORT_SUCCESS) {
        status = submit(transfer, deadline);
    }
    if (status == TRANSPORT_SUCCESS) {
        await();
        transferEnded(transfer);
    }
    leaveActive();
    return status;
}

}  // namespace tarvek::transport::libusb
