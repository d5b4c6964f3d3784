// Polling the interrupt pipe: the transfer runs under the access mutex and listLock, in a turn
// that gives way while others wait for the instrument (unless the caller holds the mutex for
// its own transaction); the queue is filled only after both are let go, so a slow queue never
// holds up other processes.
#include "library/transactions/interrupt_poll.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <span>

#include "library/transactions/endpoint_turn.h"
#include "library/transactions/interrupt_transfer.h"
#include "library/transactions/transaction_timing.h"
#include "library/transactions/transfer_status.h"

namespace tarvek {
namespace {

// A bind that meets the endpoint bound elsewhere gets one more try after this many
// SnoozeTimer units: the other binder is usually a poll about to finish.
constexpr uint32_t kRebindPauseFactor = 10;

// Binds and resets endpoint 0x83 of `device`; on failure no binding is left behind.
ZtStatus bindInterruptPipe(SessionPort& port, transport::UsbDevice& device,
                           std::unique_ptr<transport::PipeBinding>& binding) {
    transport::TransportStatus status = device.bindPipe(transport::INTERRUPT_IN_ENDPOINT, binding);
    if (status == transport::TRANSPORT_PIPE_BOUND) {
        port.clock().sleepMs(scaledPause(snoozeBase(port), kRebindPauseFactor));
        binding.reset();
        status = device.bindPipe(transport::INTERRUPT_IN_ENDPOINT, binding);
    }
    if (status == transport::TRANSPORT_SUCCESS && binding != nullptr) {
        status = binding->resetPipe();
    }
    if (status != transport::TRANSPORT_SUCCESS || binding == nullptr) {
        binding.reset();
        // A backend that answered success without a binding failed all the same.
        return libraryStatusOf(TransferStep::InterruptPoll, status == transport::TRANSPORT_SUCCESS
                                                                ? transport::TRANSPORT_FAILURE
                                                                : status);
    }
    return ZT_SUCCESS;
}

// A backend that reports more than it was given room for must not make us read past it.
std::size_t receivedCount(uint32_t length, std::span<uint8_t, kInterruptTransferSize> buffer) {
    return std::min<std::size_t>(length, buffer.size());
}

// The transfer for a caller that holds the access mutex (a register transaction waiting for
// its completion): under listLock, without giving way. `received` gets the count.
ZtStatus transferHeld(SessionPort& port, int32_t deviceHandle, const SessionLink& link,
                      std::span<uint8_t, kInterruptTransferSize> buffer, uint32_t timeoutMs,
                      std::size_t& received) {
    // Lock order: the access mutex, then listLock. Holding listLock keeps a device-list
    // update from closing the connection under the transfer.
    std::lock_guard listGuard(port.listLock());
    if (!port.isBound(deviceHandle)) {
        return ZT_ERROR_DEVICE_DISCONNECTED;
    }
    std::unique_ptr<transport::PipeBinding> binding;
    if (const ZtStatus bound = bindInterruptPipe(port, *link.usbDevice, binding);
        bound != ZT_SUCCESS) {
        return bound;
    }
    auto length = static_cast<uint32_t>(buffer.size());
    const transport::TransportStatus status = binding->pipeRead(buffer.data(), length, timeoutMs);
    if (status != transport::TRANSPORT_SUCCESS) {
        return libraryStatusOf(TransferStep::InterruptPoll, status);
    }
    received = receivedCount(length, buffer);
    return ZT_SUCCESS;
}

// The transfer in a turn of its own, which gives way while others wait for the instrument.
ZtStatus transferInTurn(SessionPort& port, int32_t deviceHandle, const SessionLink& link,
                        std::span<uint8_t, kInterruptTransferSize> buffer, uint32_t timeoutMs,
                        std::size_t& received) {
    EndpointTurn turn(port, link, deviceHandle,
                      EndpointTurn::BindOn([&](transport::UsbDevice& device,
                                               std::unique_ptr<transport::PipeBinding>& b) {
                          return bindInterruptPipe(port, device, b);
                      }));
    if (const ZtStatus entered = turn.enter(); entered != ZT_SUCCESS) {
        return entered;
    }
    auto length = static_cast<uint32_t>(buffer.size());
    const transport::TransportStatus status =
        turn.read(buffer.data(), length, timeoutMs, EndpointTurn::GivingWay::WhileOthersWait);
    if (status != transport::TRANSPORT_SUCCESS) {
        return turn.lostStatus() != ZT_SUCCESS
                   ? turn.lostStatus()
                   : libraryStatusOf(TransferStep::InterruptPoll, status);
    }
    received = receivedCount(length, buffer);
    return ZT_SUCCESS;
}

// What every poll checks before it touches the pipe; ZT_SUCCESS to go on.
ZtStatus pollEntry(SessionPort& port, int32_t deviceHandle, const SessionLink& link) {
    if (link.attributes.eventHandlingEnabled == 0) {
        return ZT_WARN_EVENTS_DISABLED;
    }
    if (!port.isBound(deviceHandle) || link.usbDevice == nullptr) {
        return ZT_ERROR_DEVICE_DISCONNECTED;
    }
    return link.eventQueue == nullptr ? ZT_ERROR_SYSTEM_ERROR : ZT_SUCCESS;
}

// Who holds the instrument for a poll's transfer.
enum class PollAccess {
    OwnTurn,      // the poll takes a turn of its own, which gives way to others
    CallerHolds,  // the caller holds the access mutex for its own transaction
};

// One poll. The queue is filled after the instrument is let go.
ZtStatus poll(SessionPort& port, int32_t deviceHandle, const SessionLink& link, uint32_t timeoutMs,
              PollAccess access) {
    if (const ZtStatus entry = pollEntry(port, deviceHandle, link); entry != ZT_SUCCESS) {
        return entry;
    }
    std::array<uint8_t, kInterruptTransferSize> buffer{};
    std::size_t received = 0;
    const ZtStatus status =
        access == PollAccess::OwnTurn
            ? transferInTurn(port, deviceHandle, link, buffer, timeoutMs, received)
            : transferHeld(port, deviceHandle, link, buffer, timeoutMs, received);
    if (status != ZT_SUCCESS) {
        return status;
    }
    return queueInterruptTransfer(*link.eventQueue, std::span(buffer.data(), received));
}

}  // namespace

ZtStatus pollInterruptPipe(SessionPort& port, int32_t deviceHandle, const SessionLink& link) {
    return poll(port, deviceHandle, link, link.attributes.timeoutMs, PollAccess::OwnTurn);
}

ZtStatus pollInterruptPipeHeld(SessionPort& port, int32_t deviceHandle, const SessionLink& link,
                               uint32_t timeoutMs) {
    return poll(port, deviceHandle, link, timeoutMs, PollAccess::CallerHolds);
}

}  // namespace tarvek
