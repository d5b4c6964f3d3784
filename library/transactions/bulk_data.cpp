// Bulk transfers. A write holds the access mutex for its transfer and binds the OUT endpoint
// 0x02 only; a read holds the mutex and binds its IN endpoint (0x81, or 0x83) for the whole
// reply, in a turn that gives way while others wait for the instrument. Bindings are
// separate objects per endpoint, so a write on one thread never meets the endpoint that a read or
// an interrupt poll on another thread has bound; two writes at once on one device do meet, and the
// second waits for the first.
#include "library/transactions/bulk_data.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "library/transactions/access_barrier.h"
#include "library/transactions/bulk_reassembly.h"
#include "library/transactions/endpoint_turn.h"
#include "library/transactions/transaction_timing.h"
#include "library/transactions/transfer_status.h"

namespace tarvek {
namespace {

using transport::TransportStatus;

// Bind and reset `endpoint`; on failure no binding is left behind.
ZtStatus bindForTransfer(transport::UsbDevice& device, uint8_t endpoint,
                         std::unique_ptr<transport::PipeBinding>& binding,
                         TransportStatus& bindStatus) {
    const TransferStep step = endpoint == transport::BULK_OUT_ENDPOINT ? TransferStep::BulkOutBind
                                                                       : TransferStep::BulkInBind;
    bindStatus = device.bindPipe(endpoint, binding);
    if (bindStatus != transport::TRANSPORT_SUCCESS || binding == nullptr) {
        binding.reset();
        return libraryStatusOf(step, bindStatus == transport::TRANSPORT_SUCCESS
                                         ? transport::TRANSPORT_FAILURE
                                         : bindStatus);
    }
    const TransportStatus reset = binding->resetPipe();
    if (reset != transport::TRANSPORT_SUCCESS) {
        binding.reset();
        return libraryStatusOf(step, reset);
    }
    return ZT_SUCCESS;
}

ZtStatus sendBlock(transport::PipeBinding& binding, int32_t classId, const void* data, int32_t size,
                   uint32_t timeoutMs) {
    const auto total = static_cast<std::size_t>(size) + kSingleHeaderSize;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[total]);
    if (block == nullptr) {
        return ZT_ERROR_ALLOCATION;
    }
    block[0] = static_cast<uint8_t>(total);
    block[1] = static_cast<uint8_t>(total >> 8);
    block[2] = static_cast<uint8_t>(classId);
    block[3] = static_cast<uint8_t>(classId >> 8);
    if (size > 0) {
        std::memcpy(block.get() + kSingleHeaderSize, data, static_cast<std::size_t>(size));
    }
    auto length = static_cast<uint32_t>(total);
    const TransportStatus status = binding.pipeWrite(block.get(), length, timeoutMs);
    return libraryStatusOf(TransferStep::BulkWrite, status);
}

// Reads the packets of one accumulating attempt. False: the read failed.
bool gatherAttempt(SessionPort& port, EndpointTurn& turn, BulkReassembly& reply, uint32_t timeoutMs,
                   uint64_t start) {
    platform::Clock& clock = port.clock();
    const uint32_t snooze = snoozeBase(port);
    reply.beginGather();
    // Once a packet came, the rest of the reply is on its way: the turn is kept until it is
    // in, since another reader of the endpoint would take the rest.
    bool packetCame = false;
    for (;;) {
        const std::span<uint8_t> target = reply.gatherTarget();
        auto length = static_cast<uint32_t>(target.size());
        const auto giving =
            packetCame ? EndpointTurn::GivingWay::Never : EndpointTurn::GivingWay::WhileOthersWait;
        if (turn.read(target.data(), length, timeLeft(clock, start, timeoutMs), giving) !=
            transport::TRANSPORT_SUCCESS) {
            return false;
        }
        packetCame = packetCame || length != 0;
        switch (reply.acceptGathered(length)) {
            case BulkReassembly::GatherStep::Empty:
                if (elapsedSince(clock, start) >= timeoutMs) {
                    return false;  // the 0 bytes are too short for a header
                }
                clock.sleepMs(snooze == 0 ? 1 : snooze);
                continue;
            case BulkReassembly::GatherStep::Failed:
                return false;
            case BulkReassembly::GatherStep::Done:
                return true;
            case BulkReassembly::GatherStep::Continue:
                break;
        }
        if (elapsedSince(clock, start) >= timeoutMs) {
            return true;
        }
    }
}

// Every failed read of a reply maps alike, whatever the transport said.
ZtStatus failedRead(const EndpointTurn& turn) {
    return turn.lostStatus() != ZT_SUCCESS
               ? turn.lostStatus()
               : libraryStatusOf(TransferStep::BulkRead, transport::TRANSPORT_FAILURE);
}

// Attempts until a reply is complete or the time is up: every transfer waits only for what is
// left of the time-out, however many packets of other classes came before. Any failed pipe
// read ends the call
// with ZT_ERROR_TIMEOUT, whatever the transport said: the caller only learns no reply came.
// A turn lost while it gave way ends it with the status of the access wait.
// Single replies of other classes that a reader of this process waits for are kept for it in
// `mailbox` (when there is one), and each transfer first looks there for one of `classId`.
ZtStatus receiveReply(SessionPort& port, EndpointTurn& turn, const SessionAttributes& attributes,
                      BulkReassembly& reply, uint64_t start, int32_t classId,
                      ReplyMailbox* mailbox) {
    platform::Clock& clock = port.clock();
    const uint32_t timeoutMs = attributes.timeoutMs;
    const uint32_t snooze = snoozeBase(port);
    const bool keeps = mailbox != nullptr && classId != kRawClass;
    const EndpointTurn::Kept takeKept = [&](uint8_t* into, uint32_t& length) {
        std::optional<std::vector<uint8_t>> packet = mailbox->take(static_cast<uint16_t>(classId));
        if (!packet) {
            return false;
        }
        length = static_cast<uint32_t>(std::min<std::size_t>(packet->size(), length));
        std::memcpy(into, packet->data(), length);
        return true;
    };
    for (;;) {
        if (reply.gathersNextAttempt(attributes.readMode)) {
            if (!gatherAttempt(port, turn, reply, timeoutMs, start)) {
                return failedRead(turn);
            }
        } else {
            const std::span<uint8_t> target = reply.singleTarget();
            auto length = static_cast<uint32_t>(target.size());
            if (turn.read(target.data(), length, timeLeft(clock, start, timeoutMs),
                          EndpointTurn::GivingWay::WhileOthersWait,
                          keeps ? takeKept : nullptr) != transport::TRANSPORT_SUCCESS) {
                return failedRead(turn);
            }
            if (keeps && length >= kSingleHeaderSize) {
                const auto packetClass = static_cast<uint16_t>(target[2] | (target[3] << 8));
                if (packetClass != classId) {
                    (void)mailbox->keepIfAwaited(packetClass, target.first(length));
                }
            }
            reply.acceptSingle(length);
        }
        if (timeoutMs != transport::NO_TIMEOUT && elapsedSince(clock, start) > timeoutMs) {
            return ZT_ERROR_TIMEOUT;
        }
        if (reply.replyComplete()) {
            return ZT_SUCCESS;
        }
        if (snooze != 0) {
            clock.sleepMs(snooze);
        }
    }
}

// The session, the caller's buffer, then the class: the first checks of every bulk transfer.
// The class word is 16 bits wide; a larger class cut to 16 bits would name another class.
ZtStatus resolveWithBuffer(SessionPort& port, int32_t deviceHandle, int32_t classId,
                           const void* buffer, int32_t size, SessionLink& link) {
    const ZtStatus resolved = port.resolve(deviceHandle, link);
    if (resolved != ZT_SUCCESS) {
        return resolved;
    }
    if (buffer == nullptr && size != 0) {
        return ZT_ERROR_NULL_POINTER;
    }
    return classId < 0 || classId > kRawClass ? ZT_ERROR_PARAMETER2 : ZT_SUCCESS;
}

}  // namespace

ZtStatus writeData(SessionPort& port, int32_t deviceHandle, int32_t classId, const void* buffer,
                   int32_t size) {
    SessionLink link;
    if (const ZtStatus checked = resolveWithBuffer(port, deviceHandle, classId, buffer, size, link);
        checked != ZT_SUCCESS) {
        return checked;
    }
    // Beyond 65531 the length word would wrap and the instrument would cut the block short.
    if (size < 0 || size > kMaxWriteSize) {
        return ZT_ERROR_USER_BUFFER;
    }
    // The write holds the instrument for its transfer: a reader that has given way cannot take
    // the endpoint's interface claim back before the write has had it.
    const AccessHold hold(link.accessMutex);
    if (hold.status() != ZT_SUCCESS) {
        return hold.status();
    }
    if (link.usbDevice == nullptr) {
        return ZT_ERROR_DEVICE_DISCONNECTED;
    }
    std::unique_ptr<transport::PipeBinding> binding;
    TransportStatus bindStatus = transport::TRANSPORT_SUCCESS;
    ZtStatus bound =
        bindForTransfer(*link.usbDevice, transport::BULK_OUT_ENDPOINT, binding, bindStatus);
    // Another thread's write on this connection has the endpoint: writes of one process take
    // turns rather than fail, for at most the session's time-out.
    platform::Clock& clock = port.clock();
    const uint64_t start = clock.nowMs();
    while (bindStatus == transport::TRANSPORT_PIPE_BOUND &&
           elapsedSince(clock, start) < link.attributes.timeoutMs) {
        const uint32_t snooze = snoozeBase(port);
        clock.sleepMs(snooze == 0 ? 1 : snooze);
        bound = bindForTransfer(*link.usbDevice, transport::BULK_OUT_ENDPOINT, binding, bindStatus);
    }
    if (bound != ZT_SUCCESS) {
        return bound;
    }
    return sendBlock(*binding, classId, buffer, size, link.attributes.timeoutMs);
}

ZtStatus readDataOnce(SessionPort& port, int32_t deviceHandle, int32_t classId, void* buffer,
                      int32_t size) {
    SessionLink link;
    if (const ZtStatus checked = resolveWithBuffer(port, deviceHandle, classId, buffer, size, link);
        checked != ZT_SUCCESS) {
        return checked;
    }
    const uint8_t endpoint = link.attributes.bulkInEndpointSelect != 0
                                 ? transport::INTERRUPT_IN_ENDPOINT
                                 : transport::BULK_IN_ENDPOINT;
    std::unique_ptr<BulkReassembly> reply;
    {
        // Waiting from before the turn: a reader that holds it meanwhile keeps this read's
        // replies for it.
        const AwaitedClass awaited(classId == kRawClass ? nullptr : link.replies.get(),
                                   static_cast<uint16_t>(classId));
        EndpointTurn turn(port, link, -1, [&](std::unique_ptr<transport::PipeBinding>& binding) {
            TransportStatus bindStatus = transport::TRANSPORT_SUCCESS;
            return bindForTransfer(*link.usbDevice, endpoint, binding, bindStatus);
        });
        if (const ZtStatus entered = turn.enter(); entered != ZT_SUCCESS) {
            return entered;
        }
        const uint64_t start = port.clock().nowMs();
        reply = BulkReassembly::create(classId);
        if (reply == nullptr) {
            return ZT_ERROR_ALLOCATION;
        }
        const ZtStatus received =
            receiveReply(port, turn, link.attributes, *reply, start, classId, link.replies.get());
        if (received != ZT_SUCCESS) {
            return received;
        }
    }
    return reply->deliver(static_cast<uint8_t*>(buffer), size);
}

ZtStatus readData(SessionPort& port, int32_t deviceHandle, int32_t classId, void* buffer,
                  int32_t size) {
    // The buffer is checked before the session, as the read has always done; a negative size
    // is refused before any transfer, since no reply could be stored.
    if (buffer == nullptr && size != 0) {
        return ZT_ERROR_NULL_POINTER;
    }
    if (size < 0) {
        return ZT_ERROR_USER_BUFFER;
    }
    // A reply too large for the buffer has been delivered in part and is final: a second
    // attempt would consume the next reply, which this caller would never get.
    const ZtStatus first = readDataOnce(port, deviceHandle, classId, buffer, size);
    if (first < 0 && classId != kRawClass && first != ZT_ERROR_TIMEOUT &&
        first != ZT_ERROR_USER_BUFFER && first != ZT_ERROR_PARAMETER2) {
        return readDataOnce(port, deviceHandle, classId, buffer, size);
    }
    return first;
}

}  // namespace tarvek
