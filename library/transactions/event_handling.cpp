// Handing out and discarding queued events; each call polls the interrupt pipe itself, since
// the library has no thread that would read it in the background.
#include "library/transactions/event_handling.h"

#include "library/transactions/interrupt_poll.h"
#include "library/transactions/transaction_timing.h"

namespace tarvek {

ZtStatus handleEvent(SessionPort& port, int32_t deviceHandle, int32_t* eventId, int32_t* lParam,
                     int32_t* wParam) {
    SessionLink link;
    const ZtStatus resolved = port.resolve(deviceHandle, link);
    if (resolved != ZT_SUCCESS) {
        return resolved;
    }
    const ZtStatus polled = pollInterruptPipe(port, deviceHandle, link);
    if (polled == ZT_WARN_EVENTS_DISABLED) {
        return polled;
    }
    if (polled == ZT_ERROR_QUEUE_EMPTY || link.eventQueue == nullptr || link.eventQueue->empty()) {
        return ZT_ERROR_QUEUE_EMPTY;
    }
    // Checked only now, as the poll is worth its records even to a careless caller: they stay
    // queued for the next call.
    if (eventId == nullptr) {
        return ZT_ERROR_PARAMETER2;
    }
    // Another thread's session on this device may have taken the last event since the check.
    const auto oldest = link.eventQueue->takeOldest();
    if (!oldest) {
        return ZT_ERROR_QUEUE_EMPTY;
    }
    *eventId = oldest->eventId;
    if (lParam != nullptr) {
        *lParam = oldest->lParam;
    }
    if (wParam != nullptr) {
        *wParam = oldest->wParam;
    }
    // An event already queued is delivered even when this poll failed; its status still tells
    // the caller how the pipe fares, and that events were lost since the last hand-out.
    const bool dropped = link.eventQueue->takeOverflowMark();
    return polled == ZT_SUCCESS && dropped ? ZT_ERROR_QUEUE_OVERFLOW : polled;
}

// The flush repeats its poll while the instrument keeps sending records, and ends as soon as
// a poll neither brings records nor finds the instrument silent: a pipe that times out or
// fails would otherwise keep the caller forever, and repeating the poll cannot mend it. The
// queue is emptied before every way out, and the failing poll's status tells the caller that
// the instrument did not confirm it had nothing left. An instrument that never stops sending
// is cut off after the session's time-out with ZT_ERROR_TIMEOUT.
ZtStatus flushEventQueue(SessionPort& port, int32_t deviceHandle) {
    SessionLink link;
    const ZtStatus resolved = port.resolve(deviceHandle, link);
    if (resolved != ZT_SUCCESS) {
        return resolved;
    }
    const uint64_t start = port.clock().nowMs();
    for (;;) {
        const ZtStatus polled = pollInterruptPipe(port, deviceHandle, link);
        if (polled == ZT_WARN_EVENTS_DISABLED) {
            return polled;
        }
        if (link.eventQueue != nullptr) {
            link.eventQueue->clear();
        }
        if (polled == ZT_ERROR_QUEUE_EMPTY) {
            return ZT_SUCCESS;
        }
        // Overflow here only means that one transfer brought a full queue's worth of records.
        if (polled != ZT_SUCCESS && polled != ZT_ERROR_QUEUE_OVERFLOW) {
            return polled;
        }
        if (elapsedSince(port.clock(), start) >= link.attributes.timeoutMs) {
            return ZT_ERROR_TIMEOUT;
        }
    }
}

}  // namespace tarvek
