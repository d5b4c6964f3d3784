// The end of the commands that run until interrupted: SIGINT and SIGTERM ask them to stop at
// the next step, and so do their own bounds (a count, a run time).
#pragma once

#include <chrono>
#include <optional>

namespace tarvek::cli {

// Catches SIGINT and SIGTERM from now on; the commands then end normally, with status 0.
void catchStopSignals();

bool stopRequested();

// Sleeps `duration`, or less when a stop is requested.
void pauseUnlessStopped(std::chrono::milliseconds duration);

// A run time limit: none, or a deadline `seconds` from now.
class RunLimit {
  public:
    explicit RunLimit(double seconds);  // 0 or less, or past the clock's range: no limit
    bool reached() const;

  private:
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace tarvek::cli
