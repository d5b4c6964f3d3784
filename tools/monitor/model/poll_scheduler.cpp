// Poll rounds.
#include "tools/monitor/model/poll_scheduler.h"

#include <algorithm>

namespace tarvek::monitor {

void PollScheduler::setIntervalMs(int milliseconds) {
    // Out-of-range values are moved to the nearest bound rather than refused: 50 becomes 100 and
    // 20000 becomes 10000.
    intervalMs_ = std::clamp(milliseconds, kShortestPollMs, kLongestPollMs);
}

bool PollScheduler::roundDue(TimePoint now) const {
    if (paused_ || running_) {
        return false;
    }
    // The first round is due at once. After that, the interval counts from the last start, not the
    // last finish, so a 700 ms round at a 500 ms interval is followed as soon as roundFinished
    // clears running_.
    return !lastStart_ || now - *lastStart_ >= std::chrono::milliseconds(intervalMs_);
}

void PollScheduler::roundStarted(TimePoint now) {
    running_ = true;
    lastStart_ = now;
}

std::vector<std::size_t> polledRows(const std::vector<WatchEntry>& rows) {
    std::vector<std::size_t> out;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows[index].polled) {
            out.push_back(index);
        }
    }
    return out;
}

}  // namespace tarvek::monitor
