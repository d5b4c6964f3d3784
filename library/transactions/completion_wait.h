// AwaitCompletion and TakeMatchingEvent: how a register transaction learns from the interrupt
// pipe that the instrument has finished it.
#pragma once

#include <cstdint>

#include "library/transactions/session_port.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// Removes the oldest element of the session's queue that matches `eventId` and the non-zero
// ones of `lParam` and `wParam`. ZT_SUCCESS; ZT_ERROR_QUEUE_EMPTY; ZT_ERROR_EVENT_NOT_FOUND;
// ZT_ERROR_NOT_ACKNOWLEDGED when the session demands an acknowledge (waitForCompletion and
// checkAcknowledge both exactly 1), this is its completion event sought by `wParam` alone, and
// the removed element's value is not 1.
[[nodiscard]] ZtStatus takeMatchingEvent(const SessionLink& link, int32_t eventId, int32_t lParam,
                                         int32_t wParam);

// Polls until the completion event of `registerId` is queued, then takes it. ZT_SUCCESS at
// once when the session skips the wait; ZT_WARN_EVENTS_DISABLED; a failing poll's status;
// ZT_SUCCESS after one good poll when waitForCompletion is 0; ZT_ERROR_NOT_ACKNOWLEDGED;
// ZT_ERROR_TIMEOUT when no such event came within the session's time-out.
[[nodiscard]] ZtStatus awaitCompletion(SessionPort& port, int32_t deviceHandle,
                                       const SessionLink& link, int32_t registerId);

}  // namespace tarvek
