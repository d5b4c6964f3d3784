// The hot-plug watcher: one thread per loaded library that turns the bus's arrival and
// removal reports into one device-list update once the bus has been quiet for 100 ms.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "library/transport/transport.h"

namespace tarvek {

class HotplugWatcher {
  public:
    static constexpr std::chrono::milliseconds kDebounce{100};

    // Starts the thread and the bus's reports; `update` runs on the watcher's thread.
    HotplugWatcher(transport::Bus& bus, std::function<void()> update);
    // Stops the reports, then the thread; an update under way is finished first.
    ~HotplugWatcher();
    HotplugWatcher(const HotplugWatcher&) = delete;
    HotplugWatcher& operator=(const HotplugWatcher&) = delete;

    // A report from the bus: (re-)arms the debounce.
    void report();

  private:
    void run();

    transport::Bus& bus_;
    std::function<void()> update_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = false;                              // guarded by mutex_
    bool stopping_ = false;                           // guarded by mutex_
    std::chrono::steady_clock::time_point deadline_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace tarvek
