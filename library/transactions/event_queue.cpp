// The per-device event queue: bounded, free of duplicates, oldest first.
#include "library/transactions/event_queue.h"

#include <algorithm>

namespace tarvek {

ZtStatus EventQueue::appendRecords(std::span<const TSEventQueueElement> records) {
    std::lock_guard guard(mutex_);
    if (elements_.size() >= kCapacity) {
        return ZT_ERROR_QUEUE_OVERFLOW;
    }
    for (const TSEventQueueElement& record : records) {
        // An instrument repeats a record until it is taken; queueing it once per poll would
        // flood the queue with copies of one event.
        if (std::find(elements_.begin(), elements_.end(), record) == elements_.end()) {
            elements_.push_back(record);
        }
        if (elements_.size() >= kCapacity) {
            return ZT_ERROR_QUEUE_OVERFLOW;
        }
    }
    return elements_.empty() ? ZT_ERROR_QUEUE_EMPTY : ZT_SUCCESS;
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
    if (lParam == 0 && wParam == 0) {
        return std::nullopt;
    }
    // The 16-bit fields are compared with the full 32-bit arguments: an id outside 0..65535
    // can never match, rather than matching the element its low bits name.
    const auto matches = [&](const TSEventQueueElement& element) {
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

void EventQueue::clear() {
    std::lock_guard guard(mutex_);
    elements_.clear();
    elements_.shrink_to_fit();
}

std::size_t EventQueue::size() const {
    std::lock_guard guard(mutex_);
    return elements_.size();
}

}  // namespace tarvek
