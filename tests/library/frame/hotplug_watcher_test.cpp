// The hot-plug watcher: a burst of reports costs one update after the bus has been quiet for
// 100 ms, reports after the update arm it again, and stopping leaves no thread behind.
#include "library/frame/hotplug_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/library/library_fixture.h"

namespace tarvek {
namespace {

// A bus that only delivers the reports a test makes.
class ReportingBus final : public transport::Bus {
  public:
    // The bus offers no interface list and no devices; it only keeps the listener the watcher
    // hands it, so these tests see nothing but the reports they make themselves.
    std::shared_ptr<const transport::DeviceInterfaceList> buildDeviceInterfaceList() override {
        return nullptr;
    }
    std::unique_ptr<transport::UsbDevice> createDevice() override { return nullptr; }
    // change() calls the stored listener as it is, so a test may only call change() while the
    // watcher has reports started.
    void startChangeReports(transport::BusChangeListener listener) override {
        listener_ = std::move(listener);
    }
    void stopChangeReports() override { listener_ = nullptr; }
    void change() { listener_(transport::BusChange::Arrival); }

  private:
    transport::BusChangeListener listener_;
};

using std::chrono::milliseconds;

// Polls every 10 ms for at most 500 rounds, about 5 s, and returns quietly on timeout; the
// caller's next EXPECT is what reports a missed condition.
void waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
    }
}

TEST(HotplugWatcher, BurstOfReportsGivesOneUpdateAfterTheQuietTime) {
    ReportingBus bus;
    std::atomic<int> updates{0};
    HotplugWatcher watcher(bus, [&] { ++updates; });
    // Five reports 20 ms apart: each arrives well inside 100 ms of the one before, so the quiet
    // time never runs out during the burst of about 100 ms.
    for (int i = 0; i < 5; ++i) {
        bus.change();
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(updates.load(), 0) << "updated before the bus was quiet for 100 ms";
    waitUntil([&] { return updates.load() > 0; });
    // Waits 250 ms beyond the first update, more than twice the quiet time, so a second update
    // caused by the same burst would be counted here.
    std::this_thread::sleep_for(milliseconds(250));
    EXPECT_EQ(updates.load(), 1);
    // One report after the update must arm the watcher again and give exactly one more update.
    bus.change();
    waitUntil([&] { return updates.load() > 1; });
    EXPECT_EQ(updates.load(), 2);
}

TEST(HotplugWatcher, NoReportNoUpdateAndStoppingWhileArmedEndsAtOnce) {
    ReportingBus bus;
    std::atomic<int> updates{0};
    {
        HotplugWatcher watcher(bus, [&] { ++updates; });
        std::this_thread::sleep_for(milliseconds(150));
        EXPECT_EQ(updates.load(), 0);
        // The report arms the watcher and the block ends before 100 ms pass; a count still zero
        // afterwards shows that destroying the watcher dropped the armed update instead of running
        // it.
        bus.change();
    }
    EXPECT_EQ(updates.load(), 0);
}

class WatchedLibrary : public testing::LibraryFixture {};

TEST_F(WatchedLibrary, DeviceCountFollowsTheBusWithoutAnyCall) {
    // watchBus is true, so the list is expected to follow the bus with no updateDeviceList call
    // from the test.
    start("instruments:\n  - {product: 0x21, serial: \"1\"}\n", "", /*watchBus=*/true);
    ASSERT_EQ(library_->deviceCount(), 1);
    const int32_t handle = open("USB::0x5C1B::0x21::1");
    // Emptying the simulated bus must bring the count to zero by itself; the handle opened before
    // stays valid and resolves as disconnected.
    writeFile("bus.yaml", "instruments: []\n");
    waitUntil([&] { return library_->deviceCount() == 0; });
    EXPECT_EQ(library_->deviceCount(), 0);
    SessionLink link;
    EXPECT_EQ(library_->resolve(handle, link), ZT_ERROR_DEVICE_DISCONNECTED);
    // Once the instrument is back, the same handle resolves again without being opened anew.
    writeFile("bus.yaml", "instruments:\n  - {product: 0x21, serial: \"1\"}\n");
    waitUntil([&] { return library_->deviceCount() == 1; });
    EXPECT_EQ(library_->resolve(handle, link), ZT_SUCCESS);
}

}  // namespace
}  // namespace tarvek
