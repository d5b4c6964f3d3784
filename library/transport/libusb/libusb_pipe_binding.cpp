// One endpoint of an open device bound for bulk or interrupt transfers.
#include "library/transport/libusb/libusb_pipe_binding.h"

#include <libusb.h>

#include <chrono>
#include <climits>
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
// so the buffer is never written after we return.
void awaitTransfer(libusb_context* context, libusb_transfer* transfer, int& completed) {
    while (completed == 0) {
        timeval slice{1, 0};
        const int result = libusb_handle_events_timeout_completed(context, &slice, &completed);
        if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED) {
            // Event handling itself failed: stop the transfer and wait for its end rather
            // than leave it pending.
            (void)libusb_cancel_transfer(transfer);
        }
    }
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
    return transfer(buffer, length, timeoutMs);
}

TransportStatus LibusbPipeBinding::pipeWrite(const uint8_t* buffer, uint32_t& length,
                                             uint32_t timeoutMs) {
    if (isInEndpoint(endpoint_)) {
        length = 0;
        return TRANSPORT_INVALID_PARAMETER;
    }
    // libusb's transfer structure has one non-const buffer for both directions; an OUT
    // transfer only reads it.
    return transfer(const_cast<uint8_t*>(buffer), length, timeoutMs);
}

TransportStatus LibusbPipeBinding::transfer(uint8_t* buffer, uint32_t& length, uint32_t timeoutMs) {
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
    TransportStatus status = handle_->runTransfer(transfer, deadlineAfter(timeoutMs), claim_, [&] {
        awaitTransfer(handle_->context(), transfer, completed);
    });
    if (status == TRANSPORT_SUCCESS) {
        length = static_cast<uint32_t>(transfer->actual_length);
        status = transportStatusFromLibusb(libusbErrorFromTransferStatus(transfer->status));
    }
    libusb_free_transfer(transfer);
    return status;
}

}  // namespace tarvek::transport::libusb
