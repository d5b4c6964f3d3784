// The per-device event queue: bounded, free of duplicates, oldest first; and the reservations
// through which register transactions receive their completion records.
#include "library/transactions/event_queue.h"

#include <algorithm>
#include <utility>

namespace tarvek {

// Finds the oldest reservation that has no record yet and matches the record's eventId and wParam;
// lParam is not compared. Skipping filled reservations gives two transactions on one register one
// record each. Called only from appendRecords with mutex_ held.
bool EventQueue::fillReservation(const TSEventQueueElement& record) {
    const auto open = std::find_if(
        reservations_.begin(), reservations_.end(), [&](const Reservation& reservation) {
            return !reservation.record && reservation.eventId == record.eventId &&
                   reservation.wParam == record.wParam;
        });
    if (open == reservations_.end()) {
        return false;
    }
    open->record = record;
    return true;
}

ZtStatus EventQueue::appendRecords(std::span<const TSEventQueueElement> records) {
    std::lock_guard guard(mutex_);
    // Starts true when the queue is already full. Every record that no reservation takes is then
    // dropped and marked, while reservations are still filled because they are checked first.
    bool overflow = elements_.size() >= kCapacity;
    for (const TSEventQueueElement& record : records) {
        if (fillReservation(record)) {
            continue;
        }
        // Checked after the reservations, so a transaction that did reserve such a record still
        // receives it.
        if (dropUnreserved_ && dropUnreserved_->first == record.eventId &&
            dropUnreserved_->second == record.wParam) {
            continue;
        }
        // The loop goes on past a full queue so that later records can still fill their
        // reservations.
        if (overflow) {
            dropped_ = true;
            continue;
        }
        // An instrument repeats a record until it is taken; queueing it once per poll would
        // flood the queue with copies of one event.
        if (std::find(elements_.begin(), elements_.end(), record) == elements_.end()) {
            elements_.push_back(record);
        }
        // Recomputed after each record. With 510 queued, one new distinct record makes 511, so the
        // call answers ZT_ERROR_QUEUE_OVERFLOW and drops the records after it.
        overflow = elements_.size() >= kCapacity;
    }
    if (overflow) {
        return ZT_ERROR_QUEUE_OVERFLOW;
    }
    // A transfer whose records all went into reservations leaves the queue empty, so this answers
    // ZT_ERROR_QUEUE_EMPTY.
    return elements_.empty() ? ZT_ERROR_QUEUE_EMPTY : ZT_SUCCESS;
}

void EventQueue::dropUnreserved(uint16_t eventId, uint16_t wParam) {
    std::lock_guard guard(mutex_);
    // Only one pair is kept; a later call replaces the earlier one.
    dropUnreserved_ = std::pair{eventId, wParam};
}

std::optional<TSEventQueueElement> EventQueue::takeOldest() {
    std::lock_guard guard(mutex_);
    if (elements_.empty()) {
        return std::nullopt;
    }
    const TSEventQueueElement oldest = elements_.front();
    elements_.erase(elements_.begin());
    return oldest;
}

std::optional<TSEventQueueElement> EventQueue::takeMatching(int32_t eventId, int32_t lParam,
                                                            int32_t wParam) {
    // Returns before taking the lock, so the call never touches the queue.
    if (lParam == 0 && wParam == 0) {
        return std::nullopt;
    }
    // The 16-bit fields are compared with the full 32-bit arguments: an id outside 0..65535
    // can never match, rather than matching the element its low bits name.
    const auto matches = [&](const TSEventQueueElement& element) {
        // A zero wParam or lParam matches anything. takeMatching(5, 0, 3) takes the oldest element
        // with eventId 5 and wParam 3, whatever its lParam.
        return static_cast<int32_t>(element.eventId) == eventId &&
               (wParam == 0 || static_cast<int32_t>(element.wParam) == wParam) &&
               (lParam == 0 || element.lParam == lParam);
    };
    std::lock_guard guard(mutex_);
    const auto found = std::find_if(elements_.begin(), elements_.end(), matches);
    if (found == elements_.end()) {
        return std::nullopt;
    }
    const TSEventQueueElement match = *found;
    elements_.erase(found);
    return match;
}

bool EventQueue::takeOverflowMark() {
    std::lock_guard guard(mutex_);
    // Reads and resets the flag together, so each loss is reported by only one hand-out.
    return std::exchange(dropped_, false);
}

void EventQueue::clear() {
    std::lock_guard guard(mutex_);
    dropped_ = false;
    elements_.clear();
    // Frees the storage that a full queue took.
    elements_.shrink_to_fit();
}

std::size_t EventQueue::size() const {
    std::lock_guard guard(mutex_);
    return elements_.size();
}

EventQueue::ReservationId EventQueue::reserve(uint16_t eventId, uint16_t wParam) {
    std::lock_guard guard(mutex_);
    // Ids start at 1 and only grow, so a cancelled id is not handed to a later reservation.
    const ReservationId id = nextReservation_++;
    reservations_.push_back(Reservation{id, eventId, wParam, std::nullopt});
    return id;
}

std::optional<TSEventQueueElement> EventQueue::takeReserved(ReservationId id) {
    std::lock_guard guard(mutex_);
    const auto found = std::find_if(reservations_.begin(), reservations_.end(),
                                    [&](const Reservation& r) { return r.id == id; });
    // A record that has not arrived leaves the reservation open, so the caller can ask again after
    // another poll.
    if (found == reservations_.end() || !found->record) {
        return std::nullopt;
    }
    const TSEventQueueElement record = *found->record;
    reservations_.erase(found);
    return record;
}

void EventQueue::cancel(ReservationId id) {
    std::lock_guard guard(mutex_);
    // Also discards a record that arrived for it. An unknown id changes nothing.
    std::erase_if(reservations_, [&](const Reservation& r) { return r.id == id; });
}

CompletionReservation::CompletionReservation(std::shared_ptr<EventQueue> queue, uint16_t eventId,
                                             uint16_t wParam)
    : queue_(std::move(queue)), id_(queue_->reserve(eventId, wParam)) {}

CompletionReservation::~CompletionReservation() {
    // takeReserved already erased a taken reservation, so it is cancelled only when no record was
    // taken.
    if (!taken_) {
        queue_->cancel(id_);
    }
}

std::optional<TSEventQueueElement> CompletionReservation::take() {
    if (taken_) {
        return std::nullopt;
    }
    std::optional<TSEventQueueElement> record = queue_->takeReserved(id_);
    // Set only when a record came; an empty answer keeps the reservation open for the next try.
    taken_ = record.has_value();
    return record;
}

}  // namespace tarvek
