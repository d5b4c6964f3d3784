// ZtHandleEvent and ZtFlushEventQueue: handing out and discarding a device's queued events.
#pragma once

#include <cstdint>

#include "library/transactions/session_port.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// Polls once, then hands out and removes the oldest queued event. Returns the poll's status
// with an event; ZT_ERROR_QUEUE_EMPTY without one; ZT_WARN_EVENTS_DISABLED (queue untouched);
// ZT_ERROR_PARAMETER2 for a null `eventId` (queue untouched); or a session error.
[[nodiscard]] ZtStatus handleEvent(SessionPort& port, int32_t deviceHandle, int32_t* eventId,
                                   int32_t* lParam, int32_t* wParam);

// Polls and empties the queue until the instrument answers with an empty transfer.
// Returns ZT_SUCCESS; ZT_WARN_EVENTS_DISABLED; a session error; the status of the first poll
// that neither brought records nor found the instrument silent (the queue is emptied); or
// ZT_ERROR_TIMEOUT when records keep coming for longer than the session's time-out.
[[nodiscard]] ZtStatus flushEventQueue(SessionPort& port, int32_t deviceHandle);

}  // namespace tarvek
