// AwaitCompletion and TakeMatchingEvent: how a register transaction learns from the interrupt
// pipe that the instrument has finished it.
#pragma once

#include <cstdint>
#include <memory>

#include "library/transactions/session_port.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

class CompletionReservation;

// Removes the oldest element of the session's queue that matches `eventId` and the non-zero
// ones of `lParam` and `wParam`. ZT_SUCCESS; ZT_ERROR_QUEUE_EMPTY; ZT_ERROR_EVENT_NOT_FOUND;
// ZT_ERROR_NOT_ACKNOWLEDGED when the session demands an acknowledge (waitForCompletion and
// checkAcknowledge both exactly 1), this is its completion event sought by `wParam` alone, and
// the removed element's value is not 1.
[[nodiscard]] ZtStatus takeMatchingEvent(const SessionLink& link, int32_t eventId, int32_t lParam,
                                         int32_t wParam);

// Reserves the completion record of `registerId` in the session's queue, before the
// transaction's transfer, when the session will wait for it; null when it will not (the wait
// is skipped, polling is off, waitForCompletion is 0, or the id can never match).
std::unique_ptr<CompletionReservation> reserveCompletion(const SessionLink& link,
                                                         int32_t registerId);

// Waits until the completion record of `registerId` has come, then takes it: from
// `reservation` when there is one, else from the queue. Before every poll it looks whether the
// record is there; each poll waits at most for the time left; a poll that brings nothing (a
// time-out, an empty transfer, a full queue) means "not yet" until the session's time-out, and
// after an empty transfer the wait sleeps a SnoozeTimer unit instead of asking again at once.
// The caller holds the device's access mutex, and the polls use it.
// ZT_SUCCESS at once when the session skips the wait; ZT_WARN_EVENTS_DISABLED; the status of a
// poll that failed (malformed transfer, device gone, system error); ZT_SUCCESS after one good
// poll when waitForCompletion is 0; ZT_ERROR_NOT_ACKNOWLEDGED; ZT_ERROR_TIMEOUT when no such
// record came within the session's time-out.
[[nodiscard]] ZtStatus awaitCompletion(SessionPort& port, int32_t deviceHandle,
                                       const SessionLink& link, int32_t registerId,
                                       CompletionReservation* reservation);

}  // namespace tarvek
