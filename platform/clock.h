// Monotonic milliseconds and waiting, behind an interface so that tests can run the
// library's long waits (10 s time-outs, retry windows) on virtual time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tarvek::platform {

class Clock {
  public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary start; never goes back.
    virtual uint64_t nowMs() = 0;

    // Pauses the calling thread. 0 yields the processor.
    virtual void sleepMs(uint32_t ms) = 0;

    // Waits on `condition` (with `lock` held) until `ready` holds or `timeoutMs` pass
    // (0xFFFFFFFF: no limit). Returns the last value of `ready`.
    virtual bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                         uint32_t timeoutMs, const std::function<bool()>& ready) = 0;
};

// The steady clock of the system.
std::shared_ptr<Clock> systemClock();

// Virtual time: sleeping and waiting that times out advance the time at once instead of
// passing it. A wait still returns early when another thread makes `ready` true while it
// waits for real, which it does for at most a few milliseconds.
class VirtualClock final : public Clock {
  public:
    uint64_t nowMs() override;
    void sleepMs(uint32_t ms) override;
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 uint32_t timeoutMs, const std::function<bool()>& ready) override;
    void advance(uint64_t ms);

  private:
    std::mutex mutex_;
    uint64_t now_ = 1'000'000;
};

}  // namespace tarvek::platform
