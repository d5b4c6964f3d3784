// One endpoint of an open device bound for bulk or interrupt transfers.
#include "library/transport/libusb/libusb_pipe_binding.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <optional>

#include "library/transport/libusb/libusb_status.h"

namespace tarvek::transport::libusb {

namespace {

bool isInEndpoint(uint8_t endpoint) {
    return (endpoint & LIBUSB_ENDPOINT_IN) != 0;
}

// The end of a transfer's time, which covers the wait for the interface claim too.
std::optional<ClaimClock::time_point> deadlineAfter(uint32_t timeoutMs) {
    if (timeoutMs == NO_TIMEOUT) {
        return std::nullopt;
    }
    return ClaimClock::now() + std::chrono::milliseconds(timeoutMs);
}

void LIBUSB_CALL markCompleted(libusb_transfer* transfer) {
    *static_cast<int*>(transfer->user_data) = 1;
}

// Runs libusb's event handling until the transfer's callback ran. A transfer that expires is
// cancelled by libusb itself, which reports the time-out only after the cancellation ended,
// so the buffer is never written after we return. Between slices `giveWay` (when set) is asked
// whether to cancel the transfer for another user; true when it was cancelled so.
bool awaitTransfer(libusb_context* context, libusb_transfer* transfer, int& completed,
                   const std::function<bool()>* giveWay) {
    bool cancelled = false;
    while (completed == 0) {
        timeval slice = giveWay != nullptr && !cancelled
                            ? timeval{0, static_cast<suseconds_t>(GIVE_WAY_SLICE_MS) * 1000}
                            : timeval{1, 0};
        const int result = libusb_handle_events_timeout_completed(context, &slice, &completed);
        if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED) {
            // Event handling itself failed: stop the transfer and wait for its end rather
            // than leave it pending.
            (void)libusb_cancel_transfer(transfer);
        } else if (completed == 0 && giveWay != nullptr && !cancelled && (*giveWay)()) {
            cancelled = libusb_cancel_transfer(transfer) == LIBUSB_SUCCESS;
        }
    }
    return cancelled && transfer->status == LIBUSB_TRANSFER_CANCELLED;
}

}  // namespace

LibusbPipeBinding::LibusbPipeBinding(std::shared_ptr<OpenHandle> handle, uint8_t endpoint,
                                     EndpointKind kind)
    : handle_(std::move(handle)), endpoint_(endpoint), kind_(kind) {}

LibusbPipeBinding::~LibusbPipeBinding() {
    handle_->letGo(claim_);
    handle_->unbind(endpoint_);
}

TransportStatus LibusbPipeBinding::resetPipe() {
    return handle_->clearHaltIfNeeded(endpoint_, claim_);
}

TransportStatus LibusbPipeBinding::pipeRead(uint8_t* buffer, uint32_t& length, uint32_t timeoutMs) {
    if (!isInEndpoint(endpoint_)) {
        length = 0;
        return TRANSPORT_INVALID_PARAMETER;
    }
    return transfer(buffer, length, timeoutMs, nullptr, nullptr);
}

TransportStatus LibusbPipeBinding::pipeReadGivingWay(uint8_t* buffer, uint32_t& length,
                                                     uint32_t timeoutMs,
                                                     const OthersWaiting& othersWaiting) {
    if (!isInEndpoint(endpoint_)) {
        length = 0;
        return TRANSPORT_INVALID_PARAMETER;
    }
    const auto deadline = deadlineAfter(timeoutMs);
    const uint32_t room = length;
    const std::function<bool()> giveWay = [&] {
        return othersWaiting() || handle_->claimWantedElsewhere();
    };
    bool gaveWay = false;
    const TransportStatus status = transfer(buffer, length, timeoutMs, &giveWay, &gaveWay);
    if (!gaveWay) {
        return status;
    }
    if (length == 0) {
        // The claim goes too (unless another binding of ours still transfers): the process
        // that waits for it gets it now, and our next transfer queues for it at the gate.
        handle_->letGo(claim_);
        return TRANSPORT_GAVE_WAY;
    }
    // Packets came before the cancel: they are kept, and the rest of the transfer is read
    // before anybody else gets the pipe.
    uint32_t rest = room - length;
    const auto left =
        deadline
            ? std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - ClaimClock::now())
                  .count()
            : -1;
    const uint32_t restTimeoutMs =
        deadline ? static_cast<uint32_t>(std::max<long long>(left, 1)) : NO_TIMEOUT;
    const TransportStatus restStatus =
        rest == 0 ? TRANSPORT_SUCCESS
                  : transfer(buffer + length, rest, restTimeoutMs, nullptr, nullptr);
    length += rest;
    // What came counts as received, even when nothing more does.
    return restStatus == TRANSPORT_TIMEOUT ? TRANSPORT_SUCCESS : restStatus;
}

TransportStatus LibusbPipeBinding::pipeWrite(const uint8_t* buffer, uint32_t& length,
                                             uint32_t timeoutMs) {
    if (isInEndpoint(endpoint_)) {
        length = 0;
        return TRANSPORT_INVALID_PARAMETER;
    }
    // libusb's transfer structure has one non-const buffer for both directions; an OUT
    // transfer only reads it.
    return transfer(const_cast<uint8_t*>(buffer), length, timeoutMs, nullptr, nullptr);
}

TransportStatus LibusbPipeBinding::transfer(uint8_t* buffer, uint32_t& length, uint32_t timeoutMs,
                                            const std::function<bool()>* giveWay, bool* gaveWay) {
    const uint32_t requested = length;
    length = 0;
    if (requested > INT_MAX || (buffer == nullptr && requested != 0)) {
        return TRANSPORT_INVALID_PARAMETER;
    }
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) {
        return TRANSPORT_FAILURE;
    }
    int completed = 0;
    const int size = static_cast<int>(requested);
    // The time-out is set at submission, from what the claim left of the caller's time.
    if (kind_ == EndpointKind::Interrupt) {
        libusb_fill_interrupt_transfer(transfer, nullptr, endpoint_, buffer, size, markCompleted,
                                       &completed, 0);
    } else {
        libusb_fill_bulk_transfer(transfer, nullptr, endpoint_, buffer, size, markCompleted,
                                  &completed, 0);
    }
    bool cancelledForOthers = false;
    TransportStatus status = handle_->runTransfer(transfer, deadlineAfter(timeoutMs), claim_, [&] {
        cancelledForOthers = awaitTransfer(handle_->context(), transfer, completed, giveWay);
    });
    if (status == TRANSPORT_SUCCESS) {
        length = static_cast<uint32_t>(transfer->actual_length);
        status = cancelledForOthers
                     ? TRANSPORT_SUCCESS
                     : transportStatusFromLibusb(libusbErrorFromTransferStatus(transfer->status));
    }
    if (gaveWay != nullptr) {
        *gaveWay = cancelledForOthers;
    }
    libusb_free_transfer(transfer);
    return status;
}

}  // namespace tarvek::transport::libusb
