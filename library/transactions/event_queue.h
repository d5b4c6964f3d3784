// The event queue of one device (TSEventQueue): events read from its interrupt pipe, oldest
// first, shared by every session of the device in this process. It has a lock of its own, so
// that a poll on one thread and a hand-out on another never meet half-way.
//
// Beside the queue that ZtHandleEvent and ZtFlushEventQueue see, it keeps reservations: a
// register transaction reserves its completion record before its transfer, and the poll that
// brings the record puts it straight into that reservation. Nobody else can take, discard or
// merge it there, two transactions on one register each get a record of their own (the
// duplicate rule and the 511-element bound apply only to the queue that callers drain), and a
// full queue cannot keep a transaction from its completion.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tarvek/Tarvek.h"

namespace tarvek {

// One instrument event, the three fields of one interrupt record unchanged.
struct TSEventQueueElement {
    uint16_t eventId = 0;
    int32_t lParam = 0;
    uint16_t wParam = 0;
    bool operator==(const TSEventQueueElement&) const = default;
};

class EventQueue {
  public:
    // The queue never holds more elements than this.
    static constexpr std::size_t kCapacity = 511;

    using ReservationId = uint64_t;

    // Appends a transfer's records in order. A record that an open reservation waits for goes
    // into the oldest such reservation; the others are queued, skipping those equal to a queued
    // element. ZT_ERROR_QUEUE_OVERFLOW when the queue was full before, or became full (the
    // records after that one are dropped, reserved ones still delivered); otherwise ZT_SUCCESS,
    // or ZT_ERROR_QUEUE_EMPTY when the queue is still empty.
    [[nodiscard]] ZtStatus appendRecords(std::span<const TSEventQueueElement> records);

    // Removes and returns the oldest element.
    std::optional<TSEventQueueElement> takeOldest();

    // Removes the oldest element whose eventId equals `eventId` and that matches the non-zero
    // ones of `lParam` and `wParam` (both zero: nothing matches).
    std::optional<TSEventQueueElement> takeMatching(int32_t eventId, int32_t lParam,
                                                    int32_t wParam);

    // Whether records were dropped for want of room since the last call (or clear): a
    // transaction's poll that overflowed the queue does not tell its caller, so the next
    // hand-out does.
    bool takeOverflowMark();

    // Empties the queue; reservations and what they hold stay.
    void clear();
    std::size_t size() const;
    bool empty() const { return size() == 0; }

    // Records with `eventId` and `wParam` that no reservation takes are dropped rather than
    // queued: the completions of a request that the library makes for itself (a carrier's
    // block read in every program's device-list update), which no caller waits for.
    void dropUnreserved(uint16_t eventId, uint16_t wParam);

    // Opens a reservation for the next record with `eventId` and `wParam`.
    ReservationId reserve(uint16_t eventId, uint16_t wParam);
    // The reserved record once it has arrived; the reservation then ends.
    std::optional<TSEventQueueElement> takeReserved(ReservationId id);
    // Ends a reservation; a record that arrived for it is dropped with it (its transaction
    // has given up on it).
    void cancel(ReservationId id);

  private:
    struct Reservation {
        ReservationId id = 0;
        uint16_t eventId = 0;
        uint16_t wParam = 0;
        std::optional<TSEventQueueElement> record;
    };
    bool fillReservation(const TSEventQueueElement& record);  // mutex_ held

    mutable std::mutex mutex_;
    std::vector<TSEventQueueElement> elements_;
    std::vector<Reservation> reservations_;  // oldest first
    bool dropped_ = false;
    ReservationId nextReservation_ = 1;
    std::optional<std::pair<uint16_t, uint16_t>> dropUnreserved_;  // eventId, wParam
};

// A transaction's reservation of its completion record, for as long as this object lives.
class CompletionReservation {
  public:
    CompletionReservation(std::shared_ptr<EventQueue> queue, uint16_t eventId, uint16_t wParam);
    ~CompletionReservation();
    CompletionReservation(const CompletionReservation&) = delete;
    CompletionReservation& operator=(const CompletionReservation&) = delete;

    // The completion record, once a poll has brought it (at most once).
    std::optional<TSEventQueueElement> take();

  private:
    std::shared_ptr<EventQueue> queue_;
    EventQueue::ReservationId id_;
    bool taken_ = false;
};

}  // namespace tarvek
