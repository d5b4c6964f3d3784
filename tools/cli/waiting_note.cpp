// The note runs on a thread of its own that only waits and writes one line.
#include "tools/cli/waiting_note.h"

#include <unistd.h>

#include "tools/cli/output.h"
#include "tools/common/library_figures.h"

namespace tarvek::cli {

WaitingNote::WaitingNote(std::string call, std::chrono::milliseconds delay) {
    if (::isatty(STDERR_FILENO) == 0) {
        return;  // scripts and logs get no progress chatter
    }
    thread_ = std::thread([this, call = std::move(call), delay] {
        std::unique_lock lock(mutex_);
        if (!doneChanged_.wait_for(lock, delay, [this] { return done_; })) {
            note(call +
                 " is still waiting for the instrument; a refused request is retried until the "
                 "session's time-out plus " +
                 std::to_string(tools::kWriteRetryBeyondTimeoutMs / 1000) +
                 " s have passed (Ctrl-C stops)");
        }
    });
}

WaitingNote::~WaitingNote() {
    {
        const std::lock_guard guard(mutex_);
        done_ = true;
    }
    doneChanged_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace tarvek::cli
