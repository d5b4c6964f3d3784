// The server's watch thread, known to Tango as one of its own, and the turns it runs.
#include "tools/tango/server/device_watcher.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <omnithread.h>

namespace tarvek::tango {

namespace {

class WatchThread {
  public:
    static WatchThread& instance() {
        static WatchThread thread;
        return thread;
    }

    uint64_t add(std::chrono::milliseconds period, std::function<void()> turn) {
        const std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
        const uint64_t id = nextId_++;
        turns_.emplace(id, Turn{period, std::chrono::steady_clock::now(), std::move(turn)});
        wake_.notify_all();
        return id;
    }

    void remove(uint64_t id) {
        std::unique_lock lock(mutex_);
        turns_.erase(id);
        turnDone_.wait(lock, [&] { return running_ != id; });
    }

    ~WatchThread() {
        {
            const std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    struct Turn {
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point due;
        std::function<void()> work;
    };

    WatchThread() = default;

    // The next multiple of `period` after `now`: turns of one period fall due together, and
    // the thread wakes once for all of them.
    static std::chrono::steady_clock::time_point nextDue(std::chrono::steady_clock::time_point now,
                                                         std::chrono::milliseconds period) {
        const auto since = now.time_since_epoch();
        return std::chrono::steady_clock::time_point((since / period + 1) * period);
    }

    void run() {
        // Tango's monitors tell threads apart through omniORB: a thread of our own needs an
        // identity there before it takes a device's monitor.
        const omni_thread::ensure_self tangoThread;
        std::unique_lock lock(mutex_);
        while (!quitting_) {
            auto next = std::chrono::steady_clock::time_point::max();
            const auto now = std::chrono::steady_clock::now();
            for (auto entry = turns_.begin(); entry != turns_.end() && !quitting_;) {
                if (entry->second.due > now) {
                    next = std::min(next, entry->second.due);
                    ++entry;
                    continue;
                }
                const uint64_t id = entry->first;
                running_ = id;
                // A copy: remove() may erase the entry while the turn runs.
                const std::function<void()> work = entry->second.work;
                lock.unlock();
                work();
                lock.lock();
                running_ = 0;
                turnDone_.notify_all();
                entry = turns_.find(id);
                if (entry == turns_.end()) {
                    entry = turns_.upper_bound(id);
                    continue;
                }
                entry->second.due = nextDue(now, entry->second.period);
                next = std::min(next, entry->second.due);
                ++entry;
            }
            if (next == std::chrono::steady_clock::time_point::max()) {
                wake_.wait(lock);
            } else {
                wake_.wait_until(lock, next);
            }
        }
    }

    std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::condition_variable turnDone_;
    std::map<uint64_t, Turn> turns_;
    uint64_t nextId_ = 1;
    uint64_t running_ = 0;
    bool quitting_ = false;
    std::thread thread_;
};

}  // namespace

void DeviceWatcher::start(std::chrono::milliseconds period, std::function<void()> turn) {
    stop();
    id_ = WatchThread::instance().add(period, std::move(turn));
}

void DeviceWatcher::stop() {
    if (id_ != 0) {
        WatchThread::instance().remove(id_);
        id_ = 0;
    }
}

}  // namespace tarvek::tango
