// The completion wait of register transactions.
#include "library/transactions/completion_wait.h"

#include "library/transactions/interrupt_poll.h"
#include "library/transactions/transaction_timing.h"

namespace tarvek {
namespace {

constexpr int32_t kAcknowledged = 1;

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
    const SessionAttributes& attributes = link.attributes;
    // Only the strict setting (both switches exactly 1) judges the acknowledge value, and only
    // of the session's own completion event: other waits merely want to know it arrived.
    const bool judge = wParam != 0 && lParam == 0 && attributes.waitForCompletion == 1 &&
                       attributes.checkAcknowledge == 1 &&
                       eventId == static_cast<int32_t>(attributes.completionEventId);
    if (judge && taken->lParam != kAcknowledged) {
        return ZT_ERROR_NOT_ACKNOWLEDGED;
    }
    return ZT_SUCCESS;
}

ZtStatus awaitCompletion(SessionPort& port, int32_t deviceHandle, const SessionLink& link,
                         int32_t registerId) {
    const SessionAttributes& attributes = link.attributes;
    if (attributes.skipCompletionWait != 0) {
        return ZT_SUCCESS;
    }
    const uint64_t start = port.clock().nowMs();
    for (;;) {
        // No pause between polls: each poll waits on the pipe itself for up to timeoutMs.
        const ZtStatus polled = pollInterruptPipe(port, deviceHandle, link);
        if (polled == ZT_WARN_EVENTS_DISABLED) {
            return polled;
        }
        if (polled != ZT_SUCCESS && polled != ZT_ERROR_QUEUE_EMPTY) {
            return polled;
        }
        if (attributes.waitForCompletion == 0) {
            return ZT_SUCCESS;
        }
        const ZtStatus taken = takeMatchingEvent(link, attributes.completionEventId, 0, registerId);
        if (taken == ZT_SUCCESS || taken == ZT_ERROR_NOT_ACKNOWLEDGED) {
            return taken;
        }
        if (elapsedSince(port.clock(), start) >= attributes.timeoutMs) {
            return ZT_ERROR_TIMEOUT;
        }
    }
}

}  // namespace tarvek
