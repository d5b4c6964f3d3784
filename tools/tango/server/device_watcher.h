// The thread of a device that looks at the bus on its own: one turn every period until the
// device stops it (delete_device), so that changes reach clients as events without a request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvek::tango {

class DeviceWatcher {
  public:
    DeviceWatcher() = default;
    ~DeviceWatcher() { stop(); }
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // Runs `turn` now and then every `period` on a thread of its own; `turn` must not throw.
    void start(std::chrono::milliseconds period, std::function<void()> turn);

    // Ends the thread after its current turn and waits for it. Must not be called from `turn`.
    void stop();

  private:
    void run(std::chrono::milliseconds period, const std::function<void()>& turn);

    std::mutex mutex_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tarvek::tango
