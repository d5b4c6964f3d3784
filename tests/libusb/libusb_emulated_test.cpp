// The libusb backend on the real libusb code path, against instruments emulated on usbfs: what
// it does beyond the transport contract (tests/transport/contract, which runs on it too).
// Catches: a foreign device opened (or even touched) while listing; numbering that does not
// follow the bus; a transfer that outlives its time-out or close on the device; hot-plug
// events lost or delivered after stop; claims held beyond a transfer or not waited for; halt
// clears and driver requests on every transfer; an active configuration reset; transfers that
// wait for the bus watcher's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "library/transport/libusb/libusb_bus.h"
#include "tests/libusb/usbfs_testbed.h"

namespace tarvek::transport::libusb {
namespace {

using simulated::Instrument;
using testing::makeInstrument;
using testing::NodeActivity;
using testing::UsbfsEmulator;
using testing::UsbfsTestbed;

constexpr uint16_t kForeignVendor = 0x046D;
constexpr uint16_t kProduct = 0x0021;
// A bound for waits on other threads so that a fault fails the test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(5);

// An instrument of product kProduct with the bus file's defaults.
std::shared_ptr<Instrument> defaultInstrument() {
    return makeInstrument(INSTRUMENT_VENDOR_ID, kProduct, "004711");
}

class LibusbEmulatedTest : public ::testing::Test {
  protected:
    Bus& bus() {
        if (!bus_) {
            bus_ = createLibusbBus();
        }
        return *bus_;
    }

    // The number under which `product` of our vendor is listed, found the way the library
    // scans: open, read the device descriptor, close.
    int numberOf(const DeviceInterfaceList& list, uint16_t product) {
        auto scratch = bus().createDevice();
        for (std::size_t n = 0; n < list.size(); ++n) {
            std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor{};
            if (scratch->open(static_cast<int>(n), &list) == TRANSPORT_SUCCESS &&
                scratch->readDeviceDescriptor(descriptor) == TRANSPORT_SUCCESS &&
                descriptor[8] == 0x1B && descriptor[9] == 0x5C &&
                descriptor[10] == (product & 0xFF) && descriptor[11] == (product >> 8)) {
                return static_cast<int>(n);
            }
            scratch->close();
        }
        return -1;
    }

    std::unique_ptr<UsbDevice> openProduct(uint16_t product = kProduct) {
        list_ = bus().buildDeviceInterfaceList();
        if (!list_) {
            return nullptr;
        }
        const int number = numberOf(*list_, product);
        auto device = bus().createDevice();
        if (number < 0 || device->open(number, list_.get()) != TRANSPORT_SUCCESS) {
            return nullptr;
        }
        return device;
    }

    // A read without time-out on another thread, which only the device's end can finish.
    static std::future<TransportStatus> startEndlessRead(PipeBinding& binding) {
        return std::async(std::launch::async, [&binding] {
            std::vector<uint8_t> buffer(64);
            auto length = static_cast<uint32_t>(buffer.size());
            return binding.pipeRead(buffer.data(), length, NO_TIMEOUT);
        });
    }

    std::unique_ptr<PipeBinding> bind(UsbDevice& device, uint8_t endpoint) {
        std::unique_ptr<PipeBinding> binding;
        EXPECT_EQ(device.bindPipe(endpoint, binding), TRANSPORT_SUCCESS) << int{endpoint};
        return binding;
    }

    // Waits until the emulated device holds `count` URBs that nobody reaped.
    static bool waitForPendingUrbs(const UsbfsEmulator& emulator, int count) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (emulator.activity().pendingUrbs < count) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    UsbfsTestbed testbed_;  // first: libusb must start inside the emulation, and end before it
    std::shared_ptr<Bus> bus_;
    std::shared_ptr<const DeviceInterfaceList> list_;
};

TEST_F(LibusbEmulatedTest, ListsEveryDeviceInPortOrderAndNeverOpensAForeignOne) {
    // Plugged in out of order: numbering follows the ports, not the arrival.
    testbed_.plug(makeInstrument(INSTRUMENT_VENDOR_ID, 0x0031, "2"), 4, 3);
    UsbfsEmulator& foreign = testbed_.plug(makeInstrument(kForeignVendor, 0xC52B, "9"), 2, 1);
    UsbfsEmulator& first = testbed_.plug(makeInstrument(INSTRUMENT_VENDOR_ID, 0x0021, "1"), 3, 2);

    auto list = bus().buildDeviceInterfaceList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);

    const std::vector<std::array<uint8_t, 18>> expected{
        foreign.instrument().deviceDescriptor(), first.instrument().deviceDescriptor(),
        makeInstrument(INSTRUMENT_VENDOR_ID, 0x0031, "2")->deviceDescriptor()};
    auto device = bus().createDevice();
    for (std::size_t n = 0; n < list->size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(device->open(static_cast<int>(n), list.get()), TRANSPORT_SUCCESS);
        std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor{};
        ASSERT_EQ(device->readDeviceDescriptor(descriptor), TRANSPORT_SUCCESS);
        EXPECT_EQ(descriptor, expected[n]);
        device->close();
    }

    // The foreign device answers its descriptor and nothing else, without being touched.
    ASSERT_EQ(device->open(0, list.get()), TRANSPORT_SUCCESS);
    uint8_t buffer[64];
    uint32_t size = sizeof buffer;
    EXPECT_NE(device->readStringDescriptor(2, 0, buffer, size), TRANSPORT_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(device->selectConfiguration(), TRANSPORT_SUCCESS);
    std::unique_ptr<PipeBinding> binding;
    EXPECT_NE(device->bindPipe(BULK_IN_ENDPOINT, binding), TRANSPORT_SUCCESS);
    EXPECT_EQ(binding, nullptr);
    device->close();
    EXPECT_EQ(foreign.activity().opens, 0);
    EXPECT_EQ(foreign.activity().ioctls, 0);
    EXPECT_GT(first.activity().opens, 0);
}

// The time-out's status is the contract's; here: the transfer is cancelled on the device and
// its end awaited before the read returns.
TEST_F(LibusbEmulatedTest, TimedOutReadIsCancelledAndAwaited) {
    UsbfsEmulator& emulator = testbed_.plug(defaultInstrument(), 2, 1);
    auto device = openProduct();
    ASSERT_NE(device, nullptr);
    auto in = bind(*device, BULK_IN_ENDPOINT);
    ASSERT_NE(in, nullptr);

    std::vector<uint8_t> buffer(64, 0xEE);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(in->pipeRead(buffer.data(), length, 20), TRANSPORT_TIMEOUT);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(emulator.activity().discards, 1);
    EXPECT_EQ(emulator.activity().pendingUrbs, 0) << "returned before the cancelled URB ended";
}

// That close ends a waiting read is the contract's; here: it cancels the URB and returns only
// after it ended, and releases the interface claim.
TEST_F(LibusbEmulatedTest, CloseCancelsAndAwaitsTransfersThenReleasesTheClaim) {
    UsbfsEmulator& emulator = testbed_.plug(defaultInstrument(), 2, 1);
    auto device = openProduct();
    ASSERT_NE(device, nullptr);
    auto in = bind(*device, BULK_IN_ENDPOINT);
    ASSERT_NE(in, nullptr);

    auto reader = startEndlessRead(*in);
    ASSERT_TRUE(waitForPendingUrbs(emulator, 1));
    device->close();  // returns only after the read ended
    EXPECT_EQ(emulator.activity().pendingUrbs, 0);
    ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready);
    const NodeActivity after = emulator.activity();
    EXPECT_EQ(after.claims, 1);
    EXPECT_EQ(after.releases, 1) << "the claim outlived its connection";
}

// The claim of interface 0 is taken by a binding's first transfer and given back with the
// binding: binding asks nothing of the kernel; a transfer of another connection object (as of
// another process) waits for a claim held elsewhere within its own time-out, then times out;
// the bindings of one object share its claim.
TEST_F(LibusbEmulatedTest, ClaimIsTakenByTransfersAndWaitedForWithinTheTimeOut) {
    UsbfsEmulator& emulator = testbed_.plug(defaultInstrument(), 2, 1);
    auto first = openProduct();
    auto second = openProduct();
    ASSERT_TRUE(first && second);

    auto in = bind(*first, BULK_IN_ENDPOINT);
    auto interrupt = bind(*first, INTERRUPT_IN_ENDPOINT);
    auto out = bind(*second, BULK_OUT_ENDPOINT);
    ASSERT_TRUE(in && interrupt && out);
    std::unique_ptr<PipeBinding> binding;
    EXPECT_EQ(first->bindPipe(BULK_IN_ENDPOINT, binding), TRANSPORT_PIPE_BOUND)
        << "the same endpoint bound twice on one object";
    EXPECT_EQ(emulator.activity().claims, 0) << "binding claimed the interface";

    auto reader = startEndlessRead(*in);
    ASSERT_TRUE(waitForPendingUrbs(emulator, 1));
    const std::vector<uint8_t> block{0, 0, 0x01, 0x00, 0xAB};
    auto length = static_cast<uint32_t>(block.size());
    EXPECT_EQ(out->pipeWrite(block.data(), length, 100), TRANSPORT_TIMEOUT);
    EXPECT_EQ(length, 0u);
    EXPECT_GT(emulator.activity().busyClaims, 0);

    // Another transfer of the first object shares its claim.
    std::vector<uint8_t> records(64);
    length = static_cast<uint32_t>(records.size());
    EXPECT_EQ(interrupt->pipeRead(records.data(), length, 1000), TRANSPORT_SUCCESS);

    // A write that waits gets the claim as soon as the read ends.
    auto writer = std::async(std::launch::async, [&] {
        auto written = static_cast<uint32_t>(block.size());
        return out->pipeWrite(block.data(), written, 5000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first->close();
    ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready);
    ASSERT_EQ(writer.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(writer.get(), TRANSPORT_SUCCESS);
    // Nobody else wants the claim: it stays for the next transfer, and goes with the handle.
    const int releasesBefore = emulator.activity().releases;
    out.reset();
    EXPECT_EQ(emulator.activity().releases, releasesBefore) << "an unwanted claim was released";
    second->close();
    const NodeActivity after = emulator.activity();
    EXPECT_EQ(after.releases, releasesBefore + 1) << "the claim outlived its connection";
    EXPECT_EQ(after.claims - after.busyClaims, after.releases) << "a claim was never released";
}

// On a real bus a halt clear is a control transfer of about a frame, and a re-attach of a
// kernel driver a request each time: the halt is cleared on an endpoint's first use on a
// connection only, and the driver question is asked once per connection.
TEST_F(LibusbEmulatedTest, TransfersAfterTheFirstCarryNothingButThemselves) {
    UsbfsEmulator& emulator = testbed_.plug(defaultInstrument(), 2, 1);
    auto device = openProduct();
    ASSERT_NE(device, nullptr);
    const std::vector<uint8_t> block{0, 0, 0x01, 0x00, 0xAB};
    std::vector<uint8_t> buffer(64);
    auto roundTrip = [&] {
        auto out = bind(*device, BULK_OUT_ENDPOINT);
        auto in = bind(*device, BULK_IN_ENDPOINT);
        ASSERT_TRUE(out && in);
        ASSERT_EQ(out->resetPipe(), TRANSPORT_SUCCESS);
        auto length = static_cast<uint32_t>(block.size());
        ASSERT_EQ(out->pipeWrite(block.data(), length, 1000), TRANSPORT_SUCCESS);
        ASSERT_EQ(in->resetPipe(), TRANSPORT_SUCCESS);
        length = static_cast<uint32_t>(buffer.size());
        ASSERT_EQ(in->pipeRead(buffer.data(), length, 1000), TRANSPORT_SUCCESS);
    };
    roundTrip();
    const NodeActivity first = emulator.activity();
    EXPECT_EQ(first.clearedHalts, (std::vector<uint8_t>{BULK_OUT_ENDPOINT, BULK_IN_ENDPOINT}));
    roundTrip();
    roundTrip();
    const NodeActivity later = emulator.activity();
    EXPECT_EQ(later.clearedHalts, first.clearedHalts) << "halt cleared again";
    EXPECT_EQ(later.busTransactions() - first.busTransactions(), 4);
    EXPECT_EQ(later.driverRequests, 1) << "kernel driver asked about more than once";
    EXPECT_EQ(later.claims, 1) << "a lone user claimed the interface more than once";
    EXPECT_EQ(later.releases, 0) << "a claim that nobody else wanted was released";

    // A new connection starts from an unknown state: clear again.
    device->close();
    device = openProduct();
    ASSERT_NE(device, nullptr);
    roundTrip();
    EXPECT_EQ(emulator.activity().clearedHalts.size(), 4u);
}

// A claim kept after its transfers goes to another open file of the device as soon as that one
// asks. (A read that waits gives it way too: the transport contract.)
TEST_F(LibusbEmulatedTest, AKeptClaimGoesToAnotherConnectionThatAsks) {
    UsbfsEmulator& emulator = testbed_.plug(defaultInstrument(), 2, 1);
    auto first = openProduct();
    auto second = openProduct();
    ASSERT_TRUE(first && second);
    const std::vector<uint8_t> block{0, 0, 0x01, 0x00, 0xAB};
    auto write = [&](UsbDevice& device) {
        auto out = bind(device, BULK_OUT_ENDPOINT);
        auto length = static_cast<uint32_t>(block.size());
        return out ? out->pipeWrite(block.data(), length, 1000) : TRANSPORT_FAILURE;
    };
    ASSERT_EQ(write(*first), TRANSPORT_SUCCESS);  // its claim stays with it
    ASSERT_EQ(emulator.activity().releases, 0);
    EXPECT_EQ(write(*second), TRANSPORT_SUCCESS) << "a kept claim was not handed over";
    EXPECT_EQ(emulator.activity().releases, 1);
}

class LibusbConfigurationTest : public LibusbEmulatedTest,
                                public ::testing::WithParamInterface<bool> {};

// Setting the active configuration again would reset the device under other processes.
TEST_P(LibusbConfigurationTest, SetsTheConfigurationOnlyWhenNotActive) {
    const bool configured = GetParam();
    UsbfsEmulator& emulator = testbed_.plug(defaultInstrument(), 2, 1, configured);
    auto device = openProduct();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->selectConfiguration(), TRANSPORT_SUCCESS);
    EXPECT_EQ(emulator.activity().setConfigurations, configured ? 0 : 1);
    EXPECT_EQ(emulator.activity().resets, 0);
}

INSTANTIATE_TEST_SUITE_P(ActiveOrNot, LibusbConfigurationTest, ::testing::Bool(),
                         [](const auto& param) {
                             return param.param ? "AlreadyConfigured" : "Unconfigured";
                         });

// Records what the bus reports, for waits on the reporting thread.
class ChangeRecorder {
  public:
    BusChangeListener listener() {
        return [this](BusChange change) {
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(change);
            }
            changed_.notify_all();
        };
    }
    bool waitFor(BusChange change) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] {
            return std::find(seen_.begin(), seen_.end(), change) != seen_.end();
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BusChange> seen_;
};

class LibusbChangeReportTest : public LibusbEmulatedTest,
                               public ::testing::WithParamInterface<bool> {};

// Both ways of watching: libusb's hot-plug callbacks, and the polling fallback for libusb
// without hot-plug support.
TEST_P(LibusbChangeReportTest, ReportsArrivalAndRemovalUntilStopped) {
    bus_ = createLibusbBus(LibusbBusOptions{.pollDeviceList = GetParam(), .pollIntervalMs = 20});
    ChangeRecorder recorder;
    bus_->startChangeReports(recorder.listener());

    // Devices of other vendors are no concern of the library: never reported.
    testbed_.plug(makeInstrument(kForeignVendor, 0xC52B, "9"), 4, 3);
    testbed_.plug(defaultInstrument(), 2, 1);
    EXPECT_TRUE(recorder.waitFor(BusChange::Arrival));
    testbed_.unplug(2);
    EXPECT_TRUE(recorder.waitFor(BusChange::Removal));
    EXPECT_EQ(recorder.count(), 2u);

    bus_->stopChangeReports();
    const std::size_t reported = recorder.count();
    testbed_.plug(defaultInstrument(), 3, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a stray report
    EXPECT_EQ(recorder.count(), reported) << "listener called after stop";
}

INSTANTIATE_TEST_SUITE_P(HotplugOrPolling, LibusbChangeReportTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Polling" : "Hotplug"; });

// A listener that stays inside its call until released (or kPatience passed).
class HeldListener {
  public:
    ~HeldListener() { release(); }
    BusChangeListener listener() {
        return [this](BusChange) {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, kPatience, [this] { return released_; });
        };
    }
    bool waitUntilEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// A transfer is carried to its end by the thread that waits for it: never by the thread that
// watches the bus, which may be busy (here its listener holds on) and which would make every
// transfer of a lone user cross threads twice.
TEST_F(LibusbEmulatedTest, TransfersEndWhileTheChangeListenerIsBusy) {
    testbed_.plug(defaultInstrument(), 2, 1);
    auto device = openProduct();
    ASSERT_NE(device, nullptr);
    auto out = bind(*device, BULK_OUT_ENDPOINT);
    auto in = bind(*device, BULK_IN_ENDPOINT);
    ASSERT_TRUE(out && in);

    HeldListener held;
    bus().startChangeReports(held.listener());
    testbed_.plug(makeInstrument(INSTRUMENT_VENDOR_ID, 0x0031, "2"), 3, 2);
    ASSERT_TRUE(held.waitUntilEntered()) << "no arrival reported";

    const std::vector<uint8_t> block{0, 0, 0x01, 0x00, 0xAB};
    auto length = static_cast<uint32_t>(block.size());
    EXPECT_EQ(out->pipeWrite(block.data(), length, 1000), TRANSPORT_SUCCESS);
    std::vector<uint8_t> reply(64);
    length = static_cast<uint32_t>(reply.size());
    EXPECT_EQ(in->pipeRead(reply.data(), length, 1000), TRANSPORT_SUCCESS);
    EXPECT_EQ(length, block.size());
    const uint8_t value[4] = {1, 2, 3, 4};
    length = sizeof value;
    EXPECT_EQ(device->vendorOutRequest({0x35, 0x0010, 0}, value, length), TRANSPORT_SUCCESS);

    held.release();
    bus().stopChangeReports();
}

}  // namespace
}  // namespace tarvek::transport::libusb
