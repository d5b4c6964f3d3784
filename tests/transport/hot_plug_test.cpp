// Faults caught here: a change of the bus file that loses the registers or pending events of
// instruments that stay, misses arrivals or removals, or reports them wrongly; a file that
// cannot be parsed that changes the bus or is not reported once with its line; a path that is no
// readable file (missing, a folder, below a file) not reported once with the system's reason; a
// file watch that misses atomic replacements or in-place writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "tests/test_names.h"
#include "tests/transport/bus_fixture.h"

namespace tarvek::transport::simulated {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using tarvek::testing::PrintTo;
using tarvek::testing::RowName;

constexpr const char* ONE = "instruments:\n  - {product: 0x21, serial: \"1\", model: \"Old\"}\n";
constexpr const char* ONE_RENAMED_AND_ANOTHER = R"(instruments:
  - {product: 0x22, serial: "2"}
  - {product: 0x21, serial: "1", model: "Renamed"}
)";
constexpr const char* ONE_UNPLUGGED =
    "instruments:\n  - {product: 0x21, serial: \"1\", present: false}\n";

using HotPlugTest = BusFixture;

Bytes readRegister(UsbDevice& device, uint16_t id, TransportStatus expected) {
    Bytes buffer(64);
    uint32_t length = 64;
    EXPECT_EQ(device.vendorInRequest({0x35, id, 0}, buffer.data(), length), expected);
    buffer.resize(length);
    return buffer;
}

TEST_F(HotPlugTest, InstrumentThatStaysKeepsRegistersAndPendingEvents) {
    makeBus(ONE);
    auto device = openDevice(0);
    Bytes value{42, 43};
    uint32_t length = 2;
    ASSERT_EQ(device->vendorOutRequest({0x35, 0x10, 0}, value.data(), length), TRANSPORT_SUCCESS);

    writeBusFile(ONE_RENAMED_AND_ANOTHER);
    const ReloadOutcome outcome = bus_->reload();
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(outcome.arrivals, 1U);
    EXPECT_EQ(outcome.removals, 0U);

    // The open object goes on working, on the new entry, with the old state.
    EXPECT_EQ(readRegister(*device, 0x10, TRANSPORT_SUCCESS), value);
    Bytes model(64);
    length = 64;
    ASSERT_EQ(device->readStringDescriptor(1, 0, model.data(), length), TRANSPORT_SUCCESS);
    EXPECT_EQ(length, 2U + 2 * 7);  // "Renamed"
    auto pipe = [&] {
        std::unique_ptr<PipeBinding> binding;
        EXPECT_EQ(device->bindPipe(0x83, binding), TRANSPORT_SUCCESS);
        return binding;
    }();
    Bytes events(4090);
    length = 4090;
    ASSERT_EQ(pipe->pipeRead(events.data(), length, 0), TRANSPORT_SUCCESS);
    EXPECT_EQ(length, 2U + 2 * 8);  // the write's and the read's completion records

    // Numbers follow the new file order.
    const auto list = bus_->buildDeviceInterfaceList();
    ASSERT_EQ(list->size(), 2U);
    auto second = bus_->createDevice();
    ASSERT_EQ(second->open(1, list.get()), TRANSPORT_SUCCESS);
    EXPECT_EQ(readRegister(*second, 0x10, TRANSPORT_SUCCESS), value);
}

// Both ways out of the file remove the instrument; what a removed instrument answers is the
// transport contract's (tests/transport/contract).
TEST_F(HotPlugTest, LeavingTheFileOrTurningNotPresentRemovesTheInstrument) {
    struct Case {
        const char* name;
        const char* next;
    };
    for (const Case& c :
         {Case{"left the file", "instruments: []\n"}, Case{"turned not present", ONE_UNPLUGGED}}) {
        SCOPED_TRACE(c.name);
        makeBus(ONE);
        const auto oldList = bus_->buildDeviceInterfaceList();
        auto device = openDevice(0);

        writeBusFile(c.next);
        const ReloadOutcome outcome = bus_->reload();
        ASSERT_TRUE(outcome.ok()) << outcome.error;
        EXPECT_EQ(outcome.removals, 1U);
        EXPECT_EQ(bus_->buildDeviceInterfaceList()->size(), 0U);
        readRegister(*device, 0x10, TRANSPORT_NOT_PRESENT);
        EXPECT_EQ(bus_->createDevice()->open(0, oldList.get()), TRANSPORT_NOT_PRESENT);
    }
}

TEST_F(HotPlugTest, InstrumentThatComesBackArrivesAfresh) {
    makeBus(ONE);
    auto device = openDevice(0);
    Bytes value{1};
    uint32_t length = 1;
    ASSERT_EQ(device->vendorOutRequest({0x35, 0x10, 0}, value.data(), length), TRANSPORT_SUCCESS);
    writeBusFile(ONE_UNPLUGGED);
    ASSERT_TRUE(bus_->reload().ok());
    writeBusFile(ONE);
    const ReloadOutcome back = bus_->reload();
    EXPECT_EQ(back.arrivals, 1U);
    readRegister(*device, 0x10, TRANSPORT_NOT_PRESENT);  // the old connection stays dead
    auto fresh = openDevice(0);
    readRegister(*fresh, 0x10, TRANSPORT_STALL);  // never written on the new arrival
}

TEST_F(HotPlugTest, FileThatCannotBeParsedLeavesTheBusAsItWas) {
    struct Case {
        const char* name;
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"broken yaml", "instruments:\n  - {product: 0x21\n", 3},
        {"wrong type", "instruments:\n  - product: 0x21\n    serial: \"1\"\n    present: 3\n", 4},
        {"serial missing", "instruments:\n  - {product: 0x21}\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeBus(ONE_RENAMED_AND_ANOTHER);
        auto device = openDevice(1);
        writeBusFile(c.text);
        ::testing::internal::CaptureStderr();
        const ReloadOutcome outcome = bus_->reload();
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(outcome.ok());
        const std::string where = file_.string() + ":" + std::to_string(c.line) + ":";
        EXPECT_EQ(outcome.error.rfind(where, 0), 0U) << outcome.error;
        EXPECT_NE(said.find(where), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(bus_->buildDeviceInterfaceList()->size(), 2U);
        std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE> d{};
        EXPECT_EQ(device->readDeviceDescriptor(d), TRANSPORT_SUCCESS);
    }
}

TEST_F(HotPlugTest, FileThatCannotBeParsedAtLoadGivesAnEmptyBusAndOneMessage) {
    ::testing::internal::CaptureStderr();
    makeBus("instruments:\n  - {product: 0x21, serial: \"1\"}\n  - {serial: \"2\"}\n");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bus_->buildDeviceInterfaceList()->size(), 0U);
    EXPECT_NE(said.find(file_.string() + ":3:"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// A path that is no readable file, as TARVEK_SIMULATION might name by mistake.
struct UnreadablePathCase {
    const char* name;
    enum class Setup { Nothing, Folder, File } setup;  // what is made at bus.yaml
    const char* below;                                 // appended to bus.yaml to form the path
    int reason;                                        // the errno the system gives
    const char* step;                                  // "opened" or "read"
};

class UnreadablePathTest : public BusFixture,
                           public ::testing::WithParamInterface<UnreadablePathCase> {};

// Reported like a file that cannot be parsed: an empty bus and one line, here with the
// system's reason, and nothing more when the watch of the file starts.
TEST_P(UnreadablePathTest, GivesAnEmptyBusAndOneMessageWithTheSystemsReason) {
    const UnreadablePathCase& row = GetParam();
    using Setup = UnreadablePathCase::Setup;
    if (row.setup == Setup::Folder) {
        std::filesystem::create_directory(file_);
    } else if (row.setup == Setup::File) {
        writeBusFile(ONE);
    }
    const std::filesystem::path path = file_.string() + row.below;
    ::testing::internal::CaptureStderr();
    bus_ = std::make_shared<SimulatedBus>(path, clock_);
    bus_->startChangeReports([](BusChange) {});
    bus_->stopChangeReports();
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string expected =
        path.string() + ": cannot be " + row.step + ": " + std::strerror(row.reason);
    EXPECT_NE(said.find(expected + "\n"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(bus_->buildDeviceInterfaceList()->size(), 0U);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bus_->reload().error, expected);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tarvek: simulated bus: " + expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnreadablePathTest,
    ::testing::Values(
        UnreadablePathCase{"Missing", UnreadablePathCase::Setup::Nothing, "", ENOENT, "opened"},
        UnreadablePathCase{"Folder", UnreadablePathCase::Setup::Folder, "", EISDIR, "read"},
        // Fails for root too, unlike a file without read permission.
        UnreadablePathCase{"BelowAFile", UnreadablePathCase::Setup::File, "/bus.yaml", ENOTDIR,
                           "opened"}),
    RowName());

// Collects the listener's reports from the bus's thread.
class Reports {
  public:
    BusChangeListener listener() {
        return [this](BusChange change) {
            std::lock_guard guard(mutex_);
            changes_.push_back(change);
            arrived_.notify_all();
        };
    }
    // Waits (bounded, so that a lost report fails instead of hanging) for `count` reports.
    std::vector<BusChange> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, 30s, [&] { return changes_.size() >= count; });
        return changes_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<BusChange> changes_;
};

TEST_F(HotPlugTest, WatchReportsReplacedAndRewrittenFiles) {
    makeBus(ONE);
    Reports reports;
    bus_->startChangeReports(reports.listener());

    writeBusFile(ONE_RENAMED_AND_ANOTHER);  // atomic replacement
    EXPECT_EQ(reports.waitFor(1), (std::vector<BusChange>{BusChange::Arrival}));

    {
        std::ofstream inPlace(file_, std::ios::trunc);  // rewritten where it is
        inPlace << "instruments: []\n";
    }
    EXPECT_EQ(reports.waitFor(3),
              (std::vector<BusChange>{BusChange::Arrival, BusChange::Removal, BusChange::Removal}));
    EXPECT_EQ(bus_->buildDeviceInterfaceList()->size(), 0U);

    bus_->stopChangeReports();
    writeBusFile(ONE);
    ASSERT_TRUE(bus_->reload().ok());  // after stop: the listener hears nothing more
    EXPECT_EQ(reports.waitFor(3).size(), 3U);
}

}  // namespace
}  // namespace tarvek::transport::simulated
