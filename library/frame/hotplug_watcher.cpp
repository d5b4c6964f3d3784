// Debounce on the steady clock: a burst of reports costs one update, 100 ms after the last.
#include "library/frame/hotplug_watcher.h"

#include "platform/background_thread.h"

namespace tarvek {

HotplugWatcher::HotplugWatcher(transport::Bus& bus, std::function<void()> update)
    : bus_(bus),
      update_(std::move(update)),
      thread_(platform::startBackgroundThread([this] { run(); })) {
    bus_.startChangeReports([this](transport::BusChange) { report(); });
}

HotplugWatcher::~HotplugWatcher() {
    bus_.stopChangeReports();
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HotplugWatcher::report() {
    {
        std::lock_guard guard(mutex_);
        armed_ = true;
        deadline_ = std::chrono::steady_clock::now() + kDebounce;
    }
    wake_.notify_all();
}

void HotplugWatcher::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!armed_) {
            wake_.wait(lock, [this] { return stopping_ || armed_; });
            continue;
        }
        const auto deadline = deadline_;
        if (wake_.wait_until(lock, deadline, [&] { return stopping_ || deadline_ != deadline; })) {
            continue;  // stopped, or re-armed by a later report
        }
        armed_ = false;
        // The update runs without the watcher's lock, so that reports keep arriving.
        lock.unlock();
        update_();
        lock.lock();
    }
}

}  // namespace tarvek
