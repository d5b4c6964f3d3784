// The turns of the devices that look at the bus on their own: each device's turn runs every
// period until the device stops it (delete_device), so that changes reach clients as events
// without a request. All turns of the server run on one thread of its own, one after
// another: a server of hundreds of devices wakes once per period, not once per device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarvek::tango {

class DeviceWatcher {
  public:
    DeviceWatcher() = default;
    ~DeviceWatcher() { stop(); }
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // Runs `turn` soon and then every `period`; `turn` must not throw, and should not wait
    // long, since the other devices' turns wait for it.
    void start(std::chrono::milliseconds period, std::function<void()> turn);

    // Ends the turns; waits for one that runs now. Must not be called from `turn`.
    void stop();

  private:
    uint64_t id_ = 0;  // the turn's entry on the server's watch thread; 0 when stopped
};

}  // namespace tarvek::tango
