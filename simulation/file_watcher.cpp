// inotify on the folder of the simulated-bus file.
#include "simulation/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/background_thread.h"

namespace tarvek::transport::simulated {
namespace {

// The folder is watched, not the file: a watch on the file would follow its inode and miss a new
// file renamed over it, or one not yet created. IN_CLOSE_WRITE catches writes in place,
// IN_MOVED_TO saves by rename.
constexpr uint32_t WATCHED_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO;

}  // namespace

FileWatcher::~FileWatcher() {
    stop();
}

bool FileWatcher::start(const std::filesystem::path& file, std::function<void()> onChange,
                        std::string& error) {
    // Restarting first ends any running thread and closes its descriptors.
    stop();
    std::filesystem::path folder = file.parent_path();
    // A bare name such as bus.yaml has no parent; its folder is the working one.
    if (folder.empty()) {
        folder = ".";
    }
    // Set before the thread starts, which then reads both.
    name_ = file.filename().string();
    onChange_ = std::move(onChange);
    // Non-blocking, so drain can read until EAGAIN without stalling; the eventfd is how stop wakes
    // the thread.
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inotify_ < 0 || stopEvent_ < 0 ||
        inotify_add_watch(inotify_, folder.c_str(), WATCHED_EVENTS) < 0) {
        error = folder.string() + ": cannot be watched: " + std::strerror(errno);
        // Leaves both descriptors at -1, so a later stop or the destructor closes nothing twice.
        closeDescriptors();
        return false;
    }
    thread_ = platform::startBackgroundThread([this] { run(); });
    return true;
}

void FileWatcher::stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // An eventfd counter cannot overflow from one write; a failed write would leave the
        // thread running, and then join would hang, so it is checked.
        if (write(stopEvent_, &one, sizeof one) != sizeof one) {
            std::abort();
        }
        // Descriptors close only after join, so the thread never polls a closed or reused number.
        thread_.join();
    }
    closeDescriptors();
}

void FileWatcher::closeDescriptors() {
    if (inotify_ >= 0) {
        ::close(inotify_);
        inotify_ = -1;
    }
    if (stopEvent_ >= 0) {
        ::close(stopEvent_);
        stopEvent_ = -1;
    }
}

void FileWatcher::run() {
    for (;;) {
        std::array<pollfd, 2> waits{pollfd{.fd = inotify_, .events = POLLIN, .revents = 0},
                                    pollfd{.fd = stopEvent_, .events = POLLIN, .revents = 0}};
        // Waits with no timeout; a signal retries, and any other failure ends the thread.
        if (poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // A stop request wins over pending file events.
        if (waits[1].revents != 0) {
            return;
        }
        bool changed = false;
        if (!drain(changed)) {
            return;
        }
        // A burst of events read in one drain gives a single call of onChange_, made on this
        // thread.
        if (changed) {
            onChange_();
        }
    }
}

// Reads every queued event; false when the descriptor failed for good.
bool FileWatcher::drain(bool& changed) {
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t got = read(inotify_, buffer.data(), buffer.size());
        if (got < 0) {
            // EAGAIN means the queue is empty, the normal end of a drain.
            return errno == EAGAIN || errno == EINTR;
        }
        for (ssize_t offset = 0; offset < got;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const char* name = buffer.data() + offset + sizeof event;
            // Overflow means events were lost, so a change is assumed; events with len 0 concern
            // the folder itself. The name is NUL-padded up to len, hence strnlen.
            if ((event.mask & IN_Q_OVERFLOW) != 0 ||
                (event.len > 0 && name_ == std::string(name, strnlen(name, event.len)))) {
                changed = true;
            }
            // Each record is a header followed by len name bytes.
            offset += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

}  // namespace tarvek::transport::simulated
