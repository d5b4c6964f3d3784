// A flag set by the signal handler; the waits poll it in short steps.
#include "tools/cli/stop_signal.h"

#include <csignal>
#include <thread>

namespace tarvek::cli {

namespace {

volatile std::sig_atomic_t stopFlag = 0;

void onStopSignal(int) {
    stopFlag = 1;
}

constexpr std::chrono::milliseconds kStep{20};

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
    return stopFlag != 0;
}

void pauseUnlessStopped(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stopRequested()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStep));
    }
}

RunLimit::RunLimit(double seconds) {
    const auto now = std::chrono::steady_clock::now();
    // A limit past the clock's range would overflow into the past and end the run at once:
    // such a limit (centuries, "inf") is no limit.
    const std::chrono::duration<double> room = std::chrono::steady_clock::time_point::max() - now;
    if (seconds > 0 && seconds < room.count()) {
        deadline_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    }
}

bool RunLimit::reached() const {
    return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
}

}  // namespace tarvek::cli
