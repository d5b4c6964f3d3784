// Interface 0 of one open device. On Linux a claim is exclusive between open files: the
// processes that share an instrument take turns with it, queued in arrival order at a
// machine-wide gate, and a process that keeps the claim between its transfers gives it up as
// soon as another one asks at the gate.
#pragma once

#include <libusb.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "library/transport/transport.h"
#include "platform/named_mutex.h"

namespace tarvek::transport::libusb {

using ClaimClock = std::chrono::steady_clock;

// The machine-wide gate of `device`'s claim, the same in every process: bus number and
// address. A program that wants the claim while a library keeps it waits there and rings.
std::string claimGateName(libusb_device* device);

// The group that may use the instruments on the real bus, as the udev rule sets it.
inline constexpr const char* INSTRUMENT_GROUP = "plugdev";
// Who may open the machine-wide objects of the real bus: the members of INSTRUMENT_GROUP.
platform::ObjectAccess instrumentObjectAccess();
// The beginning of the gate names of every device on bus `bus`.
std::string claimGatePrefix(unsigned bus);

class InterfaceClaim {
  public:
    // `gateName` names the machine-wide mutex that orders the processes that wait for this
    // device's claim.
    InterfaceClaim(libusb_device_handle* handle, const std::string& gateName);

    // Claims interface 0. While another process holds it, retries with a short back-off until
    // `deadline` (none: without limit) or until `abandon()` answers true. Returns 0,
    // TRANSPORT_TIMEOUT, TRANSPORT_NOT_OPEN (abandoned), TRANSPORT_NOT_PRESENT or a failure.
    // Not thread-safe: the owner serialises claims and releases.
    template <typename Abandon>
    [[nodiscard]] TransportStatus claim(std::optional<ClaimClock::time_point> deadline,
                                        Abandon abandon);
    void release();

    // For the holder of the claim: whether another open file (of another process, or another
    // connection of ours) wants it now. Its claimer holds the gate while it tries, and others
    // queue there; nobody holds the gate for a claim that is free. A keeper of an unused claim
    // then gives it up.
    bool wantedElsewhere();
    // Sleeps until another process asks for the claim, or `timeoutMs` pass, or wakeKeeper().
    void awaitWant(uint32_t timeoutMs);
    void wakeKeeper();
    // For the keeper: releases the claim and rings, so that the process that asked for it,
    // asleep on the bell between its attempts, tries again at once.
    void releaseToAsker();

  private:
    [[nodiscard]] TransportStatus tryClaim();
    [[nodiscard]] bool enterGate(std::optional<ClaimClock::time_point> deadline);
    void leaveGate();

    libusb_device_handle* handle_;
    std::unique_ptr<platform::NamedMutex> gate_;  // null when it cannot be had
    uint32_t ringsSeen_ = 0;                      // the gate's bell when the keeper last looked
    bool gateHeld_ = false;
    bool driverChecked_ = false;
};

// The longest pause between attempts while another process holds the claim: its transfers
// are short, and a keeper that gives it up rings, which ends the pause at once; a holder that
// only transfers lets it go without a ring.
inline constexpr auto kClaimRetryPause = std::chrono::microseconds(500);

template <typename Abandon>
TransportStatus InterfaceClaim::claim(std::optional<ClaimClock::time_point> deadline,
                                      Abandon abandon) {
    TransportStatus status = tryClaim();
    if (status != TRANSPORT_PIPE_BOUND) {
        return status;
    }
    // Claimed elsewhere. Waiters of all processes queue at the gate in arrival order, so that
    // a process that gives the claim back and at once wants it again waits its turn instead
    // of winning every race against a waiter's back-off.
    if (!enterGate(deadline)) {
        return TRANSPORT_TIMEOUT;
    }
    // The process that has it may only keep it for later: tell it that we want it, and try
    // again when its keeper rings back, having let it go (or after a pause: a holder that
    // transfers rings nobody). Trying at once would only cost another request to the kernel.
    for (;;) {
        const uint32_t rung = gate_ ? gate_->rings() + 1 : 0;
        if (gate_) {
            gate_->ring();
        }
        if (abandon()) {
            status = TRANSPORT_NOT_OPEN;
            break;
        }
        if (deadline && ClaimClock::now() >= *deadline) {
            status = TRANSPORT_TIMEOUT;
            break;
        }
        if (gate_) {
            gate_->awaitRing(rung, kClaimRetryPause);
        } else {
            std::this_thread::sleep_for(kClaimRetryPause);
        }
        if ((status = tryClaim()) != TRANSPORT_PIPE_BOUND) {
            break;
        }
    }
    leaveGate();
    return status;
}

}  // namespace tarvek::transport::libusb
