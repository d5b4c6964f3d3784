// The event queue of one device (TSEventQueue): events read from its interrupt pipe, oldest
// first, shared by every session of the device in this process. It has a lock of its own, so
// that a poll on one thread and a hand-out on another never meet half-way.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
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

    // Appends a transfer's records in order, skipping those equal to a queued element.
    // ZT_ERROR_QUEUE_OVERFLOW when the queue was full before, or became full (the records
    // after that one are dropped); otherwise ZT_SUCCESS, or ZT_ERROR_QUEUE_EMPTY when the
    // queue is still empty.
    [[nodiscard]] ZtStatus appendRecords(std::span<const TSEventQueueElement> records);

    // Removes and returns the oldest element.
    std::optional<TSEventQueueElement> takeOldest();

    // Removes the oldest element whose eventId equals `eventId` and that matches the non-zero
    // ones of `lParam` and `wParam` (both zero: nothing matches).
    std::optional<TSEventQueueElement> takeMatching(int32_t eventId, int32_t lParam,
                                                    int32_t wParam);

    void clear();
    std::size_t size() const;
    bool empty() const { return size() == 0; }

  private:
    mutable std::mutex mutex_;
    std::vector<TSEventQueueElement> elements_;
};

}  // namespace tarvek
