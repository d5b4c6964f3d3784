// The kernel's usbfs interface of one emulated device: the ioctls that libusb issues on the
// device node, answered by a simulated instrument. The same model serves the simulated bus,
// so both backends are tested against one description of an instrument.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulation/instrument.h"

namespace tarvek::transport::libusb::testing {

// What the device node saw, for tests that must prove what the backend did or did not do.
struct NodeActivity {
    int opens = 0;   // file descriptors opened on the node
    int ioctls = 0;  // every ioctl, of any kind
    int setConfigurations = 0;
    int resets = 0;
    std::vector<uint8_t> clearedHalts;  // endpoints, in order
    int pendingUrbs = 0;                // submitted and not reaped yet
    int discards = 0;                   // URBs cancelled by the client
    int controlUrbs = 0;                // control transfers submitted
    int pipeUrbs = 0;                   // bulk and interrupt transfers submitted
    int claims = 0;                     // interface claims asked for (granted or not)
    int busyClaims = 0;                 // claims refused because another file holds it
    int releases = 0;
    int driverRequests = 0;  // kernel-driver queries, detaches and re-attaches

    // What a real bus carries: control transfers (a halt clear and a configuration are
    // control transfers too) and pipe transfers. Claims, reaps and queries stay in the host.
    int busTransactions() const {
        return controlUrbs + pipeUrbs + static_cast<int>(clearedHalts.size()) + setConfigurations;
    }
};

class UsbfsEmulator {
  public:
    // Interface claims are exclusive between open files, as in the kernel, and also between
    // processes that emulate the same device: each claim holds an flock on
    // `claimsFolder`/claim-`address`-`interface`, so that two host processes collide as they do
    // on one real device.
    UsbfsEmulator(std::shared_ptr<simulated::Instrument> instrument, std::string claimsFolder,
                  int address);
    ~UsbfsEmulator();
    UsbfsEmulator(const UsbfsEmulator&) = delete;
    UsbfsEmulator& operator=(const UsbfsEmulator&) = delete;

    UMockdevIoctlBase* handler() const { return handler_; }
    simulated::Instrument& instrument() const { return *instrument_; }

    // As the kernel does at unplug: URBs in flight end with -ESHUTDOWN when reaped, every
    // later ioctl fails with ENODEV.
    void markRemoved();

    NodeActivity activity() const;

  private:
    // A submitted URB. Its outcome is applied when it is reaped, never at submission: libusb
    // may still be filling in its bookkeeping then.
    struct Urb {
        UMockdevIoctlClient* client = nullptr;  // the file descriptor it was submitted on
        UMockdevIoctlData* data = nullptr;      // owned reference
        uint8_t type = 0;
        uint8_t endpoint = 0;
        bool discarded = false;
        std::optional<int> status;    // known outcome (control and OUT URBs)
        std::vector<uint8_t> inData;  // control IN: bytes after the setup packet
        int actualLength = 0;
    };

    static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    static void onClientConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                                  gpointer self);

    bool handleIoctl(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client);
    void reap(UMockdevIoctlClient* client);
    void discard(UMockdevIoctlClient* client);
    void claim(UMockdevIoctlClient* client, std::size_t argumentSize, bool release);
    // As the kernel does when a file closes, also when its process ends without closing it:
    // the claims of clients that are gone are released and their URBs dropped, so that the
    // other processes of a device that several of them share can claim it. (umockdev tells
    // nobody when a client goes: its signal client-vanished is never emitted.)
    void forgetClosedClients();
    // True when `urb` has an outcome now (asking the instrument for IN data if need be).
    bool settle(Urb& urb);

    std::shared_ptr<simulated::Instrument> instrument_;
    UMockdevIoctlBase* handler_ = nullptr;

    // Guards everything below. The handler runs on umockdev's own thread; tests read the
    // activity from theirs.
    mutable std::mutex mutex_;
    bool removed_ = false;
    std::list<Urb> urbs_;
    struct Claim {
        UMockdevIoctlClient* holder = nullptr;  // owned reference: it may close meanwhile
        int lockFile = -1;                      // holds the flock that other processes meet
    };
    std::string claimsFolder_;
    int address_;
    std::map<unsigned, Claim> claims_;  // interface -> holder
    NodeActivity activity_;
};

}  // namespace tarvek::transport::libusb::testing
