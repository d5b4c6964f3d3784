// The completion wait of register transactions.
#include "library/transactions/completion_wait.h"

#include <limits>

#include "library/transactions/event_queue.h"
#include "library/transactions/interrupt_poll.h"
#include "library/transactions/transaction_timing.h"
#include "library/transport/transport.h"

namespace tarvek {
namespace {

constexpr int32_t kAcknowledged = 1;

// Only the strict setting (both switches exactly 1) judges the acknowledge value, and only of
// the session's own completion event: other waits merely want to know it arrived.
ZtStatus judge(const SessionAttributes& attributes, const TSEventQueueElement& taken,
               int32_t eventId, int32_t lParam, int32_t wParam) {
    const bool strict = wParam != 0 && lParam == 0 && attributes.waitForCompletion == 1 &&
                        attributes.checkAcknowledge == 1 &&
                        eventId == static_cast<int32_t>(attributes.completionEventId);
    return strict && taken.lParam != kAcknowledged ? ZT_ERROR_NOT_ACKNOWLEDGED : ZT_SUCCESS;
}

// Polls that bring no completion but do not end the wait: the instrument was quiet (a
// time-out, an empty transfer), another user held it, or the callers' queue is full, which a
// reserved record does not need.
bool quiet(ZtStatus polled) {
    return polled == ZT_SUCCESS || polled == ZT_ERROR_QUEUE_EMPTY ||
           polled == ZT_ERROR_QUEUE_OVERFLOW || polled == ZT_ERROR_TIMEOUT;
}

}  // namespace

ZtStatus takeMatchingEvent(const SessionLink& link, int32_t eventId, int32_t lParam,
                           int32_t wParam) {
    if (link.eventQueue == nullptr || link.eventQueue->empty()) {
        return ZT_ERROR_QUEUE_EMPTY;
    }
    const auto taken = link.eventQueue->takeMatching(eventId, lParam, wParam);
    if (!taken) {
        return ZT_ERROR_EVENT_NOT_FOUND;
    }
    return judge(link.attributes, *taken, eventId, lParam, wParam);
}

std::unique_ptr<CompletionReservation> reserveCompletion(const SessionLink& link,
                                                         int32_t registerId) {
    const SessionAttributes& attributes = link.attributes;
    if (link.eventQueue == nullptr || attributes.skipCompletionWait != 0 ||
        attributes.eventHandlingEnabled == 0 || attributes.waitForCompletion == 0 ||
        registerId <= 0 || registerId > std::numeric_limits<uint16_t>::max()) {
        return nullptr;
    }
    return std::make_unique<CompletionReservation>(link.eventQueue, attributes.completionEventId,
                                                   static_cast<uint16_t>(registerId));
}

ZtStatus awaitCompletion(SessionPort& port, int32_t deviceHandle, const SessionLink& link,
                         int32_t registerId, CompletionReservation* reservation) {
    const SessionAttributes& attributes = link.attributes;
    if (attributes.skipCompletionWait != 0) {
        return ZT_SUCCESS;
    }
    const int32_t eventId = attributes.completionEventId;
    // The record sought: from the reservation, or (without one) from the queue.
    const auto lookUp = [&]() -> std::optional<ZtStatus> {
        if (reservation != nullptr) {
            if (const auto record = reservation->take()) {
                return judge(attributes, *record, eventId, 0, registerId);
            }
            return std::nullopt;
        }
        const ZtStatus taken = takeMatchingEvent(link, eventId, 0, registerId);
        if (taken == ZT_SUCCESS || taken == ZT_ERROR_NOT_ACKNOWLEDGED) {
            return taken;
        }
        return std::nullopt;
    };
    platform::Clock& clock = port.clock();
    const uint32_t snooze = snoozeBase(port);
    const uint64_t start = clock.nowMs();
    for (;;) {
        if (attributes.waitForCompletion != 0) {
            if (const std::optional<ZtStatus> found = lookUp()) {
                return *found;
            }
        }
        const uint32_t left = timeLeft(clock, start, attributes.timeoutMs);
        const ZtStatus polled = pollInterruptPipeHeld(port, deviceHandle, link, left);
        if (polled == ZT_WARN_EVENTS_DISABLED) {
            return polled;
        }
        if (attributes.waitForCompletion == 0) {
            // One poll is all the waiting done.
            return polled == ZT_SUCCESS || polled == ZT_ERROR_QUEUE_EMPTY ? ZT_SUCCESS : polled;
        }
        if (!quiet(polled)) {
            return polled;
        }
        if (const std::optional<ZtStatus> found = lookUp()) {
            return *found;
        }
        if (elapsedSince(clock, start) >= attributes.timeoutMs) {
            return ZT_ERROR_TIMEOUT;
        }
        // An instrument that answers at once with nothing would otherwise keep a core busy.
        if (polled != ZT_ERROR_TIMEOUT) {
            clock.sleepMs(snooze == 0 ? 1 : snooze);
        }
    }
}

}  // namespace tarvek
