// A call that may wait long (a register transaction retries a refused request until its
// time-out plus 10 s have passed) says so on a terminal after a second, so that a silent
// command is not taken for a hung one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarvek::cli {

class WaitingNote {
  public:
    // After `delay`, "tarvek: note: <call> is still waiting ..." on standard error, when
    // that is a terminal and the call has not returned by then.
    explicit WaitingNote(std::string call, std::chrono::milliseconds delay = kDelay);
    ~WaitingNote();  // the call has returned
    WaitingNote(const WaitingNote&) = delete;
    WaitingNote& operator=(const WaitingNote&) = delete;

    static constexpr std::chrono::milliseconds kDelay{1000};

  private:
    std::mutex mutex_;  // guards done_
    std::condition_variable doneChanged_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace tarvek::cli
