// A device's watcher thread, known to Tango as one of its own.
#include "tools/tango/server/device_watcher.h"

#include <omnithread.h>

namespace tarvek::tango {

void DeviceWatcher::start(std::chrono::milliseconds period, std::function<void()> turn) {
    stop();
    stopping_ = false;
    thread_ = std::thread([this, period, turn = std::move(turn)] { run(period, turn); });
}

void DeviceWatcher::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DeviceWatcher::run(std::chrono::milliseconds period, const std::function<void()>& turn) {
    // Tango's monitors tell threads apart through omniORB: a thread of our own needs an
    // identity there before it takes a device's monitor.
    const omni_thread::ensure_self tangoThread;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        turn();
        lock.lock();
        wake_.wait_for(lock, period, [this] { return stopping_; });
    }
}

}  // namespace tarvek::tango
