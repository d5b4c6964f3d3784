// Bulk transfers. A write holds the access mutex for its transfer and binds the OUT endpoint
// 0x02 only; a read holds the mutex and binds its IN endpoint (0x81, or 0x83) for the whole
// reply, in a turn that gives way while others wait for the instrument. Bindings are
// separate objects per endpoint, so a write on one thread never meets the endpoint that a read or
// an interrupt poll on another thread has bound; two writes at once on one device do meet, and the
// second waits for the first.
#include "library/transactions/bulk_data.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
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

// What a read keeps of the replies of other classes that it meets (in `mailbox`, for the
// readers that wait for them in any program), and what it takes of those kept for its own.
class ReplyKeeping {
  public:
    ReplyKeeping(ReplyMailbox* mailbox, int32_t classId)
        : mailbox_(classId == kRawClass ? nullptr : mailbox),
          classId_(static_cast<uint16_t>(classId)) {}

    // Asked before each transfer: a kept packet of this read's class into `into`, the whole
    // reply of it with `wholeReply` (the rest is then handed out by nextPending); NoRoom while
    // a reply of `roomFor` packets met next could not be kept.
    EndpointTurn::Kept taker(bool wholeReply, std::size_t roomFor) {
        if (mailbox_ == nullptr) {
            return nullptr;
        }
        return [this, wholeReply, roomFor](uint8_t* into, uint32_t& length) {
            std::vector<std::vector<uint8_t>> reply = mailbox_->take(classId_, wholeReply);
            if (reply.empty()) {
                return mailbox_->hasRoom(roomFor) ? EndpointTurn::KeptAnswer::None
                                                  : EndpointTurn::KeptAnswer::NoRoom;
            }
            length = copyPacket(reply.front(), into, length);
            for (std::size_t n = 1; n < reply.size(); ++n) {
                pending_.push_back(std::move(reply[n]));
            }
            return EndpointTurn::KeptAnswer::Taken;
        };
    }

    // The next packet of a kept reply taken whole, into `into`; false when none is left.
    bool nextPending(uint8_t* into, uint32_t& length) {
        if (pending_.empty()) {
            return false;
        }
        length = copyPacket(pending_.front(), into, length);
        pending_.pop_front();
        return true;
    }

    // A single-packet reply met by this read.
    void meetSingle(std::span<const uint8_t> packet) {
        if (mailbox_ == nullptr || packet.size() < kSingleHeaderSize) {
            return;
        }
        const uint16_t packetClass = wordOf(packet, 2);
        if (packetClass != classId_) {
            const std::span<const uint8_t> packets[] = {packet};
            (void)mailbox_->keepIfAwaited(packetClass, packets);
        }
    }

    // A packet met while gathering: the packets of another class are joined per class and
    // kept once their last one came.
    void meetGathered(std::span<const uint8_t> packet) {
        if (mailbox_ == nullptr || packet.size() <= kGatherHeaderSize) {
            return;
        }
        const uint16_t packetClass = wordOf(packet, 2);
        if (packetClass == classId_ || packetClass == kRawClass) {
            return;
        }
        auto found = gathering_.find(packetClass);
        if (wordOf(packet, 4) == 0) {  // the first packet of a reply
            found =
                gathering_.insert_or_assign(packetClass, std::vector<std::vector<uint8_t>>{}).first;
        } else if (found == gathering_.end()) {
            return;  // its beginning went to another reader
        }
        found->second.emplace_back(packet.begin(), packet.end());
        if ((wordOf(packet, 6) & kMorePacketsFlag) == 0 ||
            found->second.size() >= ReplyMailbox::kPackets) {
            std::vector<std::span<const uint8_t>> packets(found->second.begin(),
                                                          found->second.end());
            (void)mailbox_->keepIfAwaited(packetClass, packets);
            gathering_.erase(found);
        }
    }

    // A reply of another class has begun and not ended: its rest must not go to another reader.
    bool midReply() const { return !gathering_.empty(); }

  private:
    static constexpr uint16_t kMorePacketsFlag = 0x0001;

    static uint16_t wordOf(std::span<const uint8_t> packet, std::size_t offset) {
        return static_cast<uint16_t>(packet[offset] | (packet[offset + 1] << 8));
    }
    static uint32_t copyPacket(const std::vector<uint8_t>& packet, uint8_t* into, uint32_t room) {
        const auto length = static_cast<uint32_t>(std::min<std::size_t>(packet.size(), room));
        std::memcpy(into, packet.data(), length);
        return length;
    }

    ReplyMailbox* mailbox_;
    uint16_t classId_;
    std::deque<std::vector<uint8_t>> pending_;
    std::map<uint16_t, std::vector<std::vector<uint8_t>>> gathering_;
};

// The most packets of one gathered reply: a reader keeps room for that many before it reads.
constexpr std::size_t kGatheredReplyPackets = kReassemblySize / kBulkReadSize + 1;

// Reads the packets of one accumulating attempt. False: the read failed.
bool gatherAttempt(SessionPort& port, EndpointTurn& turn, BulkReassembly& reply,
                   ReplyKeeping& keeping, uint32_t timeoutMs, uint64_t start) {
    platform::Clock& clock = port.clock();
    const uint32_t snooze = snoozeBase(port);
    reply.beginGather();
    const EndpointTurn::Kept takeKept = keeping.taker(true, kGatheredReplyPackets);
    // Once a packet came, the rest of the reply is on its way: the turn is kept until it is
    // in, since another reader of the endpoint would take the rest; so it is while a reply of
    // another class that this read keeps for its reader is coming.
    bool packetCame = false;
    for (;;) {
        const std::span<uint8_t> target = reply.gatherTarget();
        auto length = static_cast<uint32_t>(target.size());
        if (!keeping.nextPending(target.data(), length)) {
            const bool holding = packetCame || keeping.midReply();
            const auto giving =
                holding ? EndpointTurn::GivingWay::Never : EndpointTurn::GivingWay::WhileOthersWait;
            if (turn.read(target.data(), length, timeLeft(clock, start, timeoutMs), giving,
                          holding ? nullptr : takeKept) != transport::TRANSPORT_SUCCESS) {
                return false;
            }
            keeping.meetGathered(target.first(length));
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
// Replies of other classes that a reader of any program waits for are kept for it, and each
// transfer first looks for a kept one of `classId` (see ReplyKeeping).
ZtStatus receiveReply(SessionPort& port, EndpointTurn& turn, const SessionAttributes& attributes,
                      BulkReassembly& reply, uint64_t start, ReplyKeeping& keeping) {
    platform::Clock& clock = port.clock();
    const uint32_t timeoutMs = attributes.timeoutMs;
    const uint32_t snooze = snoozeBase(port);
    const EndpointTurn::Kept takeKept = keeping.taker(false, 1);
    for (;;) {
        if (reply.gathersNextAttempt(attributes.readMode)) {
            if (!gatherAttempt(port, turn, reply, keeping, timeoutMs, start)) {
                return failedRead(turn);
            }
        } else {
            const std::span<uint8_t> target = reply.singleTarget();
            auto length = static_cast<uint32_t>(target.size());
            if (turn.read(target.data(), length, timeLeft(clock, start, timeoutMs),
                          EndpointTurn::GivingWay::WhileOthersWait,
                          takeKept) != transport::TRANSPORT_SUCCESS) {
                return failedRead(turn);
            }
            keeping.meetSingle(target.first(length));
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
    const ZtStatus sent = sendBlock(*binding, classId, buffer, size, link.attributes.timeoutMs);
    // The reply to this request may come before the read that asks for it: another reader
    // that meets it meanwhile keeps it for this program.
    if (sent == ZT_SUCCESS && link.replies != nullptr && classId != kRawClass) {
        link.replies->promise(static_cast<uint16_t>(classId), ReplyMailbox::kLongestPromiseMs);
    }
    return sent;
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
        ReplyKeeping keeping(link.replies.get(), classId);
        const ZtStatus received = receiveReply(port, turn, link.attributes, *reply, start, keeping);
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
