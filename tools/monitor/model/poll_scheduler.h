// When the next poll round starts: every interval (100 ms to 10 s) while not paused, never while
// the previous round is still running, so that a slow instrument stretches the rounds instead
// of piling up transactions.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "tools/monitor/model/watch_list.h"

namespace tarvek::monitor {

inline constexpr int kShortestPollMs = 100;
inline constexpr int kLongestPollMs = 10000;

class PollScheduler {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Clamped to 100 ms … 10 s.
    void setIntervalMs(int milliseconds);
    int intervalMs() const { return intervalMs_; }

    void setPaused(bool paused) { paused_ = paused; }
    bool paused() const { return paused_; }

    bool roundDue(TimePoint now) const;
    void roundStarted(TimePoint now);
    void roundFinished() { running_ = false; }
    bool running() const { return running_; }

  private:
    int intervalMs_ = 500;
    bool paused_ = false;
    bool running_ = false;
    std::optional<TimePoint> lastStart_;
};

// The indexes of the rows whose poll is on.
std::vector<std::size_t> polledRows(const std::vector<WatchEntry>& rows);

}  // namespace tarvek::monitor
