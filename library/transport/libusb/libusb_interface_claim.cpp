// Interface 0 of one open device, taken in turns by the processes that share it.
#include "library/transport/libusb/libusb_interface_claim.h"

#include <grp.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "library/transport/libusb/libusb_status.h"

namespace tarvek::transport::libusb {

namespace {
constexpr int kInterfaceNumber = 0;
}

std::string claimGatePrefix(unsigned bus) {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "usbclaim-%03u-", bus);
    return prefix;
}

std::string claimGateName(libusb_device* device) {
    char address[8];
    std::snprintf(address, sizeof address, "%03u",
                  static_cast<unsigned>(libusb_get_device_address(device)));
    return claimGatePrefix(libusb_get_bus_number(device)) + address;
}

// The gate is opened with the claim, not at first use: the keeper thread and the transfers'
// threads read it without a common lock.
platform::ObjectAccess instrumentObjectAccess() {
    // The group of the udev rule that opens the instruments' device nodes to their users
    // (packaging/70-tarvek.rules). Without that group on this machine only root may use them,
    // and so only root's objects exist: the owner's own access is enough.
    static const std::optional<gid_t> group = []() -> std::optional<gid_t> {
        std::vector<char> buffer(16384);
        struct group entry {};
        struct group* found = nullptr;
        if (getgrnam_r(INSTRUMENT_GROUP, &entry, buffer.data(), buffer.size(), &found) != 0 ||
            found == nullptr) {
            return std::nullopt;
        }
        return found->gr_gid;
    }();
    return group ? platform::ObjectAccess{0660, group} : platform::ObjectAccess{};
}

InterfaceClaim::InterfaceClaim(libusb_device_handle* handle, const std::string& gateName)
    : handle_(handle),
      gate_(platform::NamedMutex::openOrCreate(gateName, instrumentObjectAccess())) {}

TransportStatus InterfaceClaim::tryClaim() {
    // A kernel driver bound to the interface is detached once. It is never re-attached after
    // each transfer (libusb's auto-detach would try that at every release): these
    // vendor-class devices have none, and the attempt is a request to the kernel each time.
    if (!driverChecked_) {
        if (libusb_kernel_driver_active(handle_, kInterfaceNumber) == 1) {
            (void)libusb_detach_kernel_driver(handle_, kInterfaceNumber);
        }
        driverChecked_ = true;
    }
    return transportStatusFromLibusb(libusb_claim_interface(handle_, kInterfaceNumber));
}

void InterfaceClaim::release() {
    (void)libusb_release_interface(handle_, kInterfaceNumber);
}

bool InterfaceClaim::wantedElsewhere() {
    return gate_ != nullptr && (gate_->othersWaiting() || gate_->held());
}

void InterfaceClaim::awaitWant(uint32_t timeoutMs) {
    if (gate_ == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return;
    }
    const uint32_t now = gate_->rings();
    if (now == ringsSeen_) {
        gate_->awaitRing(now, std::chrono::milliseconds(timeoutMs));
    }
    ringsSeen_ = gate_->rings();
}

void InterfaceClaim::releaseToAsker() {
    release();
    if (gate_ != nullptr) {
        gate_->ring();
        ringsSeen_ = gate_->rings();  // our own ring asks for nothing
    }
}

void InterfaceClaim::wakeKeeper() {
    if (gate_ != nullptr) {
        gate_->ring();
    }
}

bool InterfaceClaim::enterGate(std::optional<ClaimClock::time_point> deadline) {
    if (gate_ == nullptr) {
        return true;  // no machine-wide order to be had: still wait, unordered
    }
    uint32_t timeoutMs = 0xFFFFFFFF;
    if (deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - ClaimClock::now());
        timeoutMs = left.count() <= 0 ? 0 : static_cast<uint32_t>(left.count());
    }
    const platform::WaitOutcome outcome = gate_->wait(timeoutMs);
    // An abandoned gate only means that an earlier waiter died: the turn is ours all the same.
    gateHeld_ =
        outcome == platform::WaitOutcome::Gained || outcome == platform::WaitOutcome::Abandoned;
    return gateHeld_ || outcome == platform::WaitOutcome::Failed;
}

void InterfaceClaim::leaveGate() {
    if (gateHeld_) {
        gate_->release();
        gateHeld_ = false;
    }
}

}  // namespace tarvek::transport::libusb
