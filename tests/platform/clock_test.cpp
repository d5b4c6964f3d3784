// The virtual clock must turn long waits into no real time while still noticing data that
// another thread delivers during a wait.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarvek::platform {
namespace {

TEST(VirtualClock, TimedOutWaitAdvancesTimeByTheWholeTimeout) {
    VirtualClock clock;
    std::mutex mutex;
    std::condition_variable condition;
    std::unique_lock lock(mutex);
    const uint64_t start = clock.nowMs();
    EXPECT_FALSE(clock.waitFor(lock, condition, 10000, [] { return false; }));
    EXPECT_EQ(clock.nowMs() - start, 10000u);
}

TEST(VirtualClock, WaitSeesDataDeliveredMeanwhile) {
    VirtualClock clock;
    std::mutex mutex;
    std::condition_variable condition;
    bool ready = false;
    std::unique_lock lock(mutex);
    std::thread producer([&] {
        std::lock_guard guard(mutex);
        ready = true;
        condition.notify_all();
    });
    EXPECT_TRUE(clock.waitFor(lock, condition, 0xFFFFFFFF, [&] { return ready; }));
    lock.unlock();
    producer.join();
}

TEST(VirtualClock, SleepAdvancesTime) {
    VirtualClock clock;
    const uint64_t start = clock.nowMs();
    clock.sleepMs(100);
    clock.sleepMs(0);
    EXPECT_EQ(clock.nowMs() - start, 100u);
}

}  // namespace
}  // namespace tarvek::platform
