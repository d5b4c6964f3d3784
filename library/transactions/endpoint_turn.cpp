// The turn of a waiting transfer on the instrument, given up between slices while others wait.
#include "library/transactions/endpoint_turn.h"

#include <algorithm>

#include "library/transactions/access_barrier.h"
#include "library/transactions/transaction_timing.h"
#include "library/transactions/transfer_status.h"
#include "platform/debug_log.h"

namespace tarvek {
namespace {

// How long a reader that may not read the pipe (the replies it would have to keep have no room)
// waits before it looks again, while nobody else wants the instrument.
constexpr uint32_t kNoRoomPauseMs = 20;

}  // namespace

EndpointTurn::EndpointTurn(SessionPort& port, const SessionLink& link, int32_t deviceHandle,
                           Bind bind)
    : EndpointTurn(port, link, deviceHandle,
                   [bind = std::move(bind)](transport::UsbDevice&,
                                            std::unique_ptr<transport::PipeBinding>& binding) {
                       return bind(binding);
                   }) {}

EndpointTurn::EndpointTurn(SessionPort& port, const SessionLink& link, int32_t deviceHandle,
                           BindOn bind)
    : port_(port),
      link_(link),
      deviceHandle_(deviceHandle),
      bind_(std::move(bind)),
      device_(link.usbDevice) {}

EndpointTurn::~EndpointTurn() {
    leave();
}

ZtStatus EndpointTurn::enter(uint32_t waitMs) {
    // A device-list update that this turn gave way to goes first: waiting for it with the
    // access mutex held would keep the instrument from the others for the update's length.
    if (deviceHandle_ >= 0 && port_.listWanted()) {
        const std::lock_guard updateDone(port_.listLock());
    }
    if (const ZtStatus acquired = acquireAccess(link_.accessMutex.get(), waitMs);
        acquired != ZT_SUCCESS) {
        return lost_ = acquired;
    }
    accessHeld_ = true;
    // Lock order: the access mutex, then listLock. Holding listLock keeps a device-list update
    // from closing the connection under the transfer.
    if (deviceHandle_ >= 0) {
        listGuard_ = std::unique_lock(port_.listLock());
        if (!port_.isBound(deviceHandle_)) {
            leave();
            return lost_ = ZT_ERROR_DEVICE_DISCONNECTED;
        }
        // An update closes every connection and gives the sessions new ones.
        SessionLink now;
        if (transfersInTurn_ > 0 && port_.resolve(deviceHandle_, now) == ZT_SUCCESS) {
            device_ = now.usbDevice;
        }
    }
    if (device_ == nullptr) {
        leave();
        return lost_ = ZT_ERROR_DEVICE_DISCONNECTED;
    }
    if (const ZtStatus bound = bind_(*device_, binding_); bound != ZT_SUCCESS) {
        leave();
        return lost_ = bound;
    }
    lost_ = ZT_SUCCESS;
    transfersInTurn_ = 0;
    return ZT_SUCCESS;
}

bool EndpointTurn::giveWay(uint32_t timeLeftMs) {
    // The others queued before this turn asks again: the wait below puts it behind them (the
    // hand-over ends this program's batch, so that it cannot take the instrument straight
    // back). It waits no longer than the transfer's time-out allows, so that the read ends on
    // time.
    leave(Leaving::HandOver);
    TARVEK_LOG(Sharing, Debug, "%s given way to a waiting user after %u transfer(s)",
               link_.accessMutex->name().c_str(), transfersInTurn_);
    const ZtStatus entered = enter(std::min(kAccessWaitMs, std::max<uint32_t>(timeLeftMs, 1)));
    if (entered != ZT_SUCCESS) {
        TARVEK_LOG(Sharing, Info, "%s not had again after giving way: 0x%08X",
                   link_.accessMutex->name().c_str(), static_cast<unsigned>(entered));
    }
    return entered == ZT_SUCCESS;
}

void EndpointTurn::leave(Leaving leaving) {
    // The binding goes first: the endpoint (and the claim with it) is free before the others
    // are let in.
    binding_.reset();
    if (listGuard_.owns_lock()) {
        listGuard_.unlock();
    }
    if (accessHeld_) {
        if (leaving == Leaving::HandOver) {
            link_.accessMutex->handOver();
        } else {
            link_.accessMutex->release();
        }
        accessHeld_ = false;
    }
}

bool EndpointTurn::othersWaiting() const {
    return link_.accessMutex->othersWaiting() || (deviceHandle_ >= 0 && port_.listWanted());
}

transport::TransportStatus EndpointTurn::read(uint8_t* buffer, uint32_t& length, uint32_t timeoutMs,
                                              GivingWay givingWay, const Kept& kept) {
    if (lost_ != ZT_SUCCESS || binding_ == nullptr) {
        length = 0;
        return transportStatusOfLostTurn(lost_ == ZT_SUCCESS ? ZT_ERROR_SYSTEM_ERROR : lost_);
    }
    if (givingWay == GivingWay::Never) {
        ++transfersInTurn_;
        return binding_->pipeRead(buffer, length, timeoutMs);
    }
    platform::Clock& clock = port_.clock();
    const uint64_t start = clock.nowMs();
    const uint32_t room = length;
    // A transfer that received something (a packet its caller drops, say) did not look for
    // waiters: they go first now, so that a reader that keeps receiving still gives way. Each
    // turn makes one transfer at least, so that two waiting readers never only give way to
    // each other.
    bool yieldFirst = transfersInTurn_ > 0 && othersWaiting();
    for (;;) {
        if (yieldFirst) {
            if (!giveWay(timeLeft(clock, start, timeoutMs))) {
                length = 0;
                return transportStatusOfLostTurn(lost_);
            }
            if (timeoutMs != transport::NO_TIMEOUT && elapsedSince(clock, start) >= timeoutMs) {
                length = 0;
                return transport::TRANSPORT_TIMEOUT;
            }
        }
        length = room;
        const KeptAnswer answer = kept ? kept(buffer, length) : KeptAnswer::None;
        if (answer == KeptAnswer::Taken) {
            return transport::TRANSPORT_SUCCESS;
        }
        if (answer == KeptAnswer::NoRoom) {
            // What fills the room is owed to readers that wait: they take it when they have
            // the turn, which this one gives them, or after a pause.
            if (timeoutMs != transport::NO_TIMEOUT && elapsedSince(clock, start) >= timeoutMs) {
                length = 0;
                return transport::TRANSPORT_TIMEOUT;
            }
            yieldFirst = othersWaiting();
            if (!yieldFirst) {
                clock.sleepMs(std::min(kNoRoomPauseMs, timeLeft(clock, start, timeoutMs)));
            }
            continue;
        }
        length = room;
        ++transfersInTurn_;
        const transport::TransportStatus status = binding_->pipeReadGivingWay(
            buffer, length, timeLeft(clock, start, timeoutMs), [this] { return othersWaiting(); });
        if (status != transport::TRANSPORT_GAVE_WAY) {
            return status;
        }
        yieldFirst = true;
    }
}

}  // namespace tarvek
