// The system's steady clock and the virtual clock of tests.
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace tarvek::platform {
namespace {

// The process-wide clock: it really sleeps and waits, and `systemClock` hands out one shared
// instance of it.
class SystemClock final : public Clock {
  public:
    uint64_t nowMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    void sleepMs(uint32_t ms) override {
        // A zero sleep gives up the processor instead of sleeping, as the interface's rule asks.
        if (ms == 0) {
            std::this_thread::yield();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 uint32_t timeoutMs, const std::function<bool()>& ready) override {
        // 0xFFFFFFFF means no limit: the wait ends only once `ready` holds, so true is the only
        // result.
        if (timeoutMs == 0xFFFFFFFF) {
            condition.wait(lock, ready);
            return true;
        }
        return condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
};

// How long a virtual wait lets real threads catch up before it jumps to its deadline.
constexpr auto kVirtualGrace = std::chrono::milliseconds(2);

}  // namespace

std::shared_ptr<Clock> systemClock() {
    // A function-local static is built once, even with concurrent first calls, and every caller
    // shares it.
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

uint64_t VirtualClock::nowMs() {
    std::lock_guard guard(mutex_);
    return now_;
}

void VirtualClock::sleepMs(uint32_t ms) {
    // Time jumps ahead at once; the yield still lets other threads run.
    advance(ms);
    std::this_thread::yield();
}

bool VirtualClock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                           uint32_t timeoutMs, const std::function<bool()>& ready) {
    // A real wait of at most 2 ms first, so another thread can still make `ready` true. Only then
    // does virtual time jump: with a 10000 ms time-out, now moves on by 10000 and the result is
    // whatever `ready` says.
    if (condition.wait_for(lock, kVirtualGrace, ready)) {
        return true;
    }
    if (timeoutMs == 0xFFFFFFFF) {
        condition.wait(lock, ready);
        return true;
    }
    advance(timeoutMs);
    return ready();
}

void VirtualClock::advance(uint64_t ms) {
    // `nowMs` and `advance` may run on different threads, hence the mutex around `now_`.
    std::lock_guard guard(mutex_);
    now_ += ms;
}

}  // namespace tarvek::platform
