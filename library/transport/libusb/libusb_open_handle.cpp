// One open libusb device handle shared by a connection object and its pipe bindings.
#include "library/transport/libusb/libusb_open_handle.h"

#include <algorithm>

#include "library/transport/libusb/libusb_status.h"
#include "platform/background_thread.h"

namespace tarvek::transport::libusb {

namespace {

// A clear of a halt is one control transfer; the claim it needs is waited for this long when
// another process holds it (as long as the wait for the device's access mutex).
constexpr auto kClearHaltClaimWait = std::chrono::milliseconds(1000);

}  // namespace

OpenHandle::OpenHandle(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                       const std::string& claimGateName)
    : context_(std::move(context)), handle_(handle), claim_(handle, claimGateName) {}

OpenHandle::~OpenHandle() {
    close();
}

TransportStatus OpenHandle::bind(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return TRANSPORT_NOT_OPEN;
    }
    if (!boundEndpoints_.insert(endpoint).second) {
        return TRANSPORT_PIPE_BOUND;
    }
    return TRANSPORT_SUCCESS;
}

void OpenHandle::unbind(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    boundEndpoints_.erase(endpoint);
}

std::optional<EndpointKind> OpenHandle::knownKind(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    const auto known = endpointKinds_.find(endpoint);
    if (known == endpointKinds_.end()) {
        return std::nullopt;
    }
    return known->second;
}

void OpenHandle::rememberKind(uint8_t endpoint, EndpointKind kind) {
    std::lock_guard lock(mutex_);
    endpointKinds_[endpoint] = kind;
}

void OpenHandle::forgetKinds() {
    std::lock_guard lock(mutex_);
    endpointKinds_.clear();
}

TransportStatus OpenHandle::enterActive() {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return TRANSPORT_NOT_OPEN;
    }
    ++active_;
    return TRANSPORT_SUCCESS;
}

void OpenHandle::leaveActive() {
    std::lock_guard lock(mutex_);
    --active_;
    usersLeft_.notify_all();
}

TransportStatus OpenHandle::takeShare(ClaimShare& share,
                                      std::optional<ClaimClock::time_point> deadline) {
    if (share.held) {
        return TRANSPORT_SUCCESS;
    }
    const bool locked =
        deadline ? claimMutex_.try_lock_until(*deadline) : (claimMutex_.lock(), true);
    if (!locked) {
        return TRANSPORT_TIMEOUT;
    }
    std::lock_guard claimLock(claimMutex_, std::adopt_lock);
    std::unique_lock lock(mutex_);
    TransportStatus status = TRANSPORT_SUCCESS;
    if (shares_ == 0 && claimKept_) {
        claimKept_ = false;  // the kept claim serves this transfer: no request to the kernel
    } else if (shares_ == 0) {
        lock.unlock();
        status = claim_.claim(deadline, [this] { return closing_.load(); });
        lock.lock();
    }
    if (status == TRANSPORT_SUCCESS) {
        ++shares_;
        share.held = true;
    }
    return status;
}

void OpenHandle::letGo(ClaimShare& share) {
    if (!share.held) {
        return;
    }
    std::lock_guard claimLock(claimMutex_);
    std::lock_guard lock(mutex_);
    share.held = false;
    // After close the handle is gone and the claim with it.
    if (--shares_ == 0 && !closed_) {
        keepOrRelease();
    }
}

void OpenHandle::keepOrRelease() {
    if (closing_) {
        claim_.release();
        return;
    }
    if (claim_.wantedElsewhere()) {
        claim_.releaseToAsker();
        return;
    }
    claimKept_ = true;
    if (!keeper_.joinable()) {
        keeper_ = platform::startBackgroundThread([this] { keepClaim(); });
    }
    claimKeptChanged_.notify_all();
}

void OpenHandle::keepClaim() {
    // How long the keeper sleeps before it looks again without a ring: a ring may be lost when
    // the asking process is killed between its look at the claim and its ring.
    constexpr uint32_t kLookAgainMs = 100;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            claimKeptChanged_.wait(lock, [this] { return claimKept_ || keeperStopping_; });
            if (keeperStopping_) {
                return;
            }
        }
        claim_.awaitWant(kLookAgainMs);
        std::lock_guard claimLock(claimMutex_);
        std::lock_guard lock(mutex_);
        if (claimKept_ && !closed_ && claim_.wantedElsewhere()) {
            claimKept_ = false;
            claim_.releaseToAsker();
        }
    }
}

void OpenHandle::stopKeeper() {
    {
        std::lock_guard lock(mutex_);
        keeperStopping_ = true;
        claimKeptChanged_.notify_all();
    }
    if (keeper_.joinable()) {
        claim_.wakeKeeper();
        keeper_.join();
    }
}

TransportStatus OpenHandle::clearHaltIfNeeded(uint8_t endpoint, ClaimShare& share) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return TRANSPORT_NOT_OPEN;
        }
        if (clearedEndpoints_.contains(endpoint)) {
            return TRANSPORT_SUCCESS;
        }
    }
    if (const TransportStatus status = enterActive(); status != TRANSPORT_SUCCESS) {
        return status;
    }
    // usbfs would claim the interface itself for the clear (and keep it): claim it first.
    TransportStatus status = takeShare(share, ClaimClock::now() + kClearHaltClaimWait);
    if (status == TRANSPORT_SUCCESS) {
        status = transportStatusFromLibusb(libusb_clear_halt(handle_, endpoint));
    }
    if (status == TRANSPORT_SUCCESS) {
        std::lock_guard lock(mutex_);
        clearedEndpoints_.insert(endpoint);
    }
    leaveActive();
    return status;
}

TransportStatus OpenHandle::submit(libusb_transfer* transfer,
                                   std::optional<ClaimClock::time_point> deadline) {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return TRANSPORT_NOT_OPEN;
    }
    transfer->dev_handle = handle_;
    if (deadline) {
        // libusb reads 0 as "no limit": a transfer whose time went to the claim gets 1 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - ClaimClock::now());
        transfer->timeout = static_cast<unsigned int>(std::max<long long>(left.count(), 1));
    }
    if (const int result = libusb_submit_transfer(transfer); result != LIBUSB_SUCCESS) {
        clearedEndpoints_.erase(transfer->endpoint);
        endpointKinds_.erase(transfer->endpoint);
        return transportStatusFromLibusb(result);
    }
    inFlight_.insert(transfer);
    return TRANSPORT_SUCCESS;
}

void OpenHandle::transferEnded(libusb_transfer* transfer) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(transfer);
    // A stall or a failure may leave the endpoint halted; a time-out or a cancel does not.
    const bool clean = transfer->status == LIBUSB_TRANSFER_COMPLETED ||
                       transfer->status == LIBUSB_TRANSFER_TIMED_OUT ||
                       transfer->status == LIBUSB_TRANSFER_CANCELLED;
    if (!clean) {
        clearedEndpoints_.erase(transfer->endpoint);
        endpointKinds_.erase(transfer->endpoint);
    }
}

void OpenHandle::close() {
    // Claim waits and new transfers give up from here on, so that the keeper, which may wait
    // for a thread that waits for the claim, can be stopped.
    closing_ = true;
    stopKeeper();
    std::unique_lock lock(mutex_);
    if (closed_) {
        return;
    }
    // libusb must never close a handle with a transfer pending: it would free what the
    // kernel still writes into. Cancelled transfers end through their owners' event loops;
    // threads waiting for the claim give up at their next attempt.
    for (libusb_transfer* transfer : inFlight_) {
        (void)libusb_cancel_transfer(transfer);
    }
    usersLeft_.wait(lock, [this] { return active_ == 0; });
    if (shares_ > 0 || claimKept_) {
        claim_.release();  // bindings that outlive the handle hold nothing any more
        claimKept_ = false;
    }
    closed_ = true;
    boundEndpoints_.clear();
    libusb_close(handle_);
    handle_ = nullptr;
}

}  // namespace tarvek::transport::libusb
