// One bus file, one set of instruments for every process. Two buses of one file in this
// process stand for two processes (each has its own model of every instrument; only the
// shared memory joins them), and forked children for processes that die. Faults caught here:
// state that stays in one process (a register written by one not read by the other, an event
// or a reply taken twice), state shared between two bus files with the same ids, an edit of
// one entry restarting the others or not its own, a reset not seen by a bus that is attached,
// an instrument left unusable or half-changed by a process killed in a request, and an
// instrument that grows beyond its room.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_mutex.h"
#include "simulation/bus_file_identity.h"
#include "simulation/shared_state.h"
#include "tests/test_names.h"
#include "tests/transport/bus_fixture.h"

namespace tarvek::transport::simulated {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* SCOPE_AND_METER = R"(instruments:
  - product: 0x0021
    serial: "11"
    registers: {"0x0010": [1, 2]}
    events: [{id: 0x1234, value: 7, qualifier: 3}]
  - product: 0x0022
    serial: "22"
    registers: {"0x0010": [5]}
)";

constexpr uint8_t VENDOR_IN = 0xC0;
constexpr uint8_t VENDOR_OUT = 0x40;
constexpr uint16_t REGISTER = 0x10;

class SharedBusTest : public BusFixture {
  protected:
    void TearDown() override {
        buses_.clear();
        removeSharedObjects(file_);
        removeSharedObjects(folder_ / "other.yaml");
        BusFixture::TearDown();
    }

    // Another process's bus on `file` (this test's bus file unless named), on the virtual
    // clock unless given another.
    SimulatedBus& attachBus(const std::filesystem::path& file = {},
                            std::shared_ptr<platform::Clock> clock = nullptr) {
        buses_.push_back(std::make_shared<SimulatedBus>(
            file.empty() ? file_ : file, clock ? std::move(clock) : clock_, BusSharing::Machine));
        return *buses_.back();
    }

    static std::unique_ptr<UsbDevice> open(SimulatedBus& bus, int number) {
        auto list = bus.buildDeviceInterfaceList();
        auto device = bus.createDevice();
        EXPECT_EQ(device->open(number, list.get()), TRANSPORT_SUCCESS);
        return device;
    }

    static Bytes readRegister(UsbDevice& device) {
        Bytes value(16);
        auto length = static_cast<uint32_t>(value.size());
        if (device.vendorInRequest({0x35, REGISTER, 0}, value.data(), length) !=
            TRANSPORT_SUCCESS) {
            return {};
        }
        value.resize(length);
        return value;
    }

    static TransportStatus writeRegister(UsbDevice& device, Bytes value) {
        auto length = static_cast<uint32_t>(value.size());
        return device.vendorOutRequest({0x35, REGISTER, 0}, value.data(), length);
    }

    static Bytes readPipe(UsbDevice& device, uint8_t endpoint, uint32_t timeoutMs = 20) {
        std::unique_ptr<PipeBinding> pipe;
        EXPECT_EQ(device.bindPipe(endpoint, pipe), TRANSPORT_SUCCESS);
        Bytes data(70000);
        auto length = static_cast<uint32_t>(data.size());
        if (pipe->pipeRead(data.data(), length, timeoutMs) != TRANSPORT_SUCCESS) {
            return {};
        }
        data.resize(length);
        return data;
    }

    static TransportStatus writeBulk(UsbDevice& device, const Bytes& block) {
        std::unique_ptr<PipeBinding> pipe;
        EXPECT_EQ(device.bindPipe(BULK_OUT_ENDPOINT, pipe), TRANSPORT_SUCCESS);
        auto length = static_cast<uint32_t>(block.size());
        return pipe->pipeWrite(block.data(), length, 100);
    }

    // A child process whose bulk read waits `timeoutMs` for a reply, holding the interface
    // claim; returned once the read has begun. It ends with 0 when the read timed out.
    pid_t startReader(uint32_t timeoutMs) {
        int started[2];
        if (pipe(started) != 0) {
            return -1;
        }
        const pid_t child = fork();
        if (child == 0) {
            auto bus =
                std::make_shared<SimulatedBus>(file_, platform::systemClock(), BusSharing::Machine);
            auto device = open(*bus, 0);
            std::unique_ptr<PipeBinding> in;
            (void)device->bindPipe(BULK_IN_ENDPOINT, in);
            Bytes data(64);
            auto length = static_cast<uint32_t>(data.size());
            const char go = 'g';
            (void)!write(started[1], &go, 1);
            _exit(in && in->pipeRead(data.data(), length, timeoutMs) == TRANSPORT_TIMEOUT ? 0 : 1);
        }
        char go = 0;
        const bool began = read(started[0], &go, 1) == 1;
        ::close(started[0]);
        ::close(started[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the read holds the claim
        return began ? child : -1;
    }

    std::vector<std::shared_ptr<SimulatedBus>> buses_;
};

TEST_F(SharedBusTest, ARegisterWrittenByOneIsReadByTheOthersAlsoByOneStartedLater) {
    writeBusFile(SCOPE_AND_METER);
    auto first = open(attachBus(), 0);
    auto second = open(attachBus(), 0);
    EXPECT_EQ(readRegister(*second), (Bytes{1, 2}));
    ASSERT_EQ(writeRegister(*first, {7, 5, 0}), TRANSPORT_SUCCESS);
    EXPECT_EQ(readRegister(*second), (Bytes{7, 5, 0}));
    buses_.clear();  // every process ends; the instrument stays powered
    auto later = open(attachBus(), 0);
    EXPECT_EQ(readRegister(*later), (Bytes{7, 5, 0}));
    EXPECT_EQ(readRegister(*open(attachBus(), 1)), (Bytes{5}));
}

TEST_F(SharedBusTest, AnEventAndABulkReplyAreTakenOnceByWhoeverTakesThemFirst) {
    writeBusFile(SCOPE_AND_METER);
    auto first = open(attachBus(), 0);
    auto second = open(attachBus(), 0);
    const Bytes events = readPipe(*first, INTERRUPT_IN_ENDPOINT);
    ASSERT_EQ(events.size(), 10U);  // the file's one record
    EXPECT_EQ(events[2] | (events[3] << 8), 0x1234);
    EXPECT_EQ(readPipe(*second, INTERRUPT_IN_ENDPOINT), Bytes{});  // zero-length: nothing left

    ASSERT_EQ(writeBulk(*first, {8, 0, 3, 0, 0xAA, 0xBB, 0xCC, 0xDD}), TRANSPORT_SUCCESS);
    EXPECT_EQ(readPipe(*second, BULK_IN_ENDPOINT), (Bytes{8, 0, 3, 0, 0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(readPipe(*first, BULK_IN_ENDPOINT), Bytes{});  // timed out: the reply is gone
}

TEST_F(SharedBusTest, AReaderWaitingInOneProcessGetsWhatAnotherWrites) {
    writeBusFile(SCOPE_AND_METER);
    auto reader = open(attachBus({}, platform::systemClock()), 0);
    auto writer = open(attachBus({}, platform::systemClock()), 0);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(writeBulk(*writer, {6, 0, 1, 0, 0x42, 0x43}), TRANSPORT_SUCCESS);
    });
    std::unique_ptr<PipeBinding> pipe;
    ASSERT_EQ(reader->bindPipe(BULK_IN_ENDPOINT, pipe), TRANSPORT_SUCCESS);
    Bytes data(64);
    auto length = static_cast<uint32_t>(data.size());
    EXPECT_EQ(pipe->pipeRead(data.data(), length, 5000), TRANSPORT_SUCCESS);
    later.join();
    data.resize(length);
    EXPECT_EQ(data, (Bytes{6, 0, 1, 0, 0x42, 0x43}));
}

// The interface claim is exclusive per process, as on the Linux bus: a read that waits in a
// child holds it, and this process's transfer waits for it within its own time-out instead of
// failing. (Claims go by process: two buses of this process would share one.)
TEST_F(SharedBusTest, AClaimHeldByOneProcessMakesTheOtherWaitNotFail) {
    writeBusFile(SCOPE_AND_METER);
    const pid_t child = startReader(600);
    ASSERT_GT(child, 0);
    auto device = open(attachBus({}, platform::systemClock()), 0);
    std::unique_ptr<PipeBinding> out;
    ASSERT_EQ(device->bindPipe(BULK_OUT_ENDPOINT, out), TRANSPORT_SUCCESS);
    const Bytes block{6, 0, 1, 0, 0x42, 0x43};
    auto length = static_cast<uint32_t>(block.size());
    EXPECT_EQ(out->pipeWrite(block.data(), length, 20), TRANSPORT_TIMEOUT);  // too short a wait
    const auto start = std::chrono::steady_clock::now();
    length = static_cast<uint32_t>(block.size());
    EXPECT_EQ(out->pipeWrite(block.data(), length, 5000), TRANSPORT_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's read got data";
    // The block is there for the next read.
    EXPECT_EQ(readPipe(*device, BULK_IN_ENDPOINT), block);
}

TEST_F(SharedBusTest, TwoBusFilesWithTheSameIdsShareNothing) {
    writeBusFile(SCOPE_AND_METER);
    const auto other = folder_ / "other.yaml";
    std::filesystem::copy_file(file_, other);
    auto mine = open(attachBus(), 0);
    auto theirs = open(attachBus(other), 0);
    ASSERT_EQ(writeRegister(*mine, {9}), TRANSPORT_SUCCESS);
    EXPECT_EQ(readRegister(*theirs), (Bytes{1, 2}));
    // Its file's event and the completion of its own read, none of the other's write.
    EXPECT_EQ(readPipe(*theirs, INTERRUPT_IN_ENDPOINT).size(), 18U);
}

TEST_F(SharedBusTest, EditingAnEntryRestartsThatInstrumentOnly) {
    writeBusFile(SCOPE_AND_METER);
    SimulatedBus& bus = attachBus();
    auto watcher = open(attachBus(), 0);
    ASSERT_EQ(writeRegister(*open(bus, 0), {9}), TRANSPORT_SUCCESS);
    ASSERT_EQ(writeRegister(*open(bus, 1), {8}), TRANSPORT_SUCCESS);
    std::string edited = SCOPE_AND_METER;
    edited.replace(edited.find("[1, 2]"), 6, "[3, 4]");
    writeBusFile(edited);
    ASSERT_TRUE(bus.reload().ok());
    EXPECT_EQ(readRegister(*open(bus, 0)), (Bytes{3, 4}));
    EXPECT_EQ(readRegister(*open(bus, 1)), (Bytes{8}));
    // A process that has not read the file again yet sees the restart as well.
    EXPECT_EQ(readRegister(*watcher), (Bytes{3, 4}));
}

TEST_F(SharedBusTest, UnpluggedAndPluggedBackItStartsFromItsEntry) {
    writeBusFile(SCOPE_AND_METER);
    SimulatedBus& bus = attachBus();
    ASSERT_EQ(writeRegister(*open(bus, 0), {9}), TRANSPORT_SUCCESS);
    std::string unplugged = SCOPE_AND_METER;
    unplugged.replace(unplugged.find("serial: \"11\""), 12, "serial: \"11\"\n    present: false");
    writeBusFile(unplugged);
    ASSERT_TRUE(bus.reload().ok());
    writeBusFile(SCOPE_AND_METER);
    ASSERT_TRUE(bus.reload().ok());
    EXPECT_EQ(readRegister(*open(bus, 0)), (Bytes{1, 2}));
}

TEST_F(SharedBusTest, ResetBringsTheFileValuesBackAlsoToAttachedProcesses) {
    writeBusFile(SCOPE_AND_METER);
    auto scope = open(attachBus(), 0);
    auto meter = open(attachBus(), 1);
    ASSERT_EQ(writeRegister(*scope, {9}), TRANSPORT_SUCCESS);
    ASSERT_EQ(writeRegister(*meter, {8}), TRANSPORT_SUCCESS);
    EXPECT_EQ(removeSharedObjects(
                  file_, [](const SharedObjectInfo& info) { return info.product == 0x0021; }),
              1U);
    EXPECT_EQ(readRegister(*scope), (Bytes{1, 2}));
    EXPECT_EQ(readRegister(*meter), (Bytes{8}));
    EXPECT_EQ(removeSharedObjects(file_), 2U);  // the scope again since its read, the meter
    EXPECT_EQ(readRegister(*meter), (Bytes{5}));
}

TEST_F(SharedBusTest, ObjectsOfABusFileThatIsGoneAreStaleAndRemoved) {
    writeBusFile(SCOPE_AND_METER);
    ASSERT_EQ(writeRegister(*open(attachBus(), 0), {9}), TRANSPORT_SUCCESS);
    const auto mine = [&] {
        std::vector<SharedObjectInfo> found;
        for (auto& info : listSharedObjects()) {
            if (info.busFile == std::filesystem::canonical(file_)) {
                found.push_back(info);
            }
        }
        return found;
    };
    ASSERT_EQ(mine().size(), 1U);
    EXPECT_TRUE(mine()[0].busFileExists);
    EXPECT_EQ(mine()[0].product, 0x0021);
    EXPECT_EQ(mine()[0].serial, "11");
    buses_.clear();
    const auto kept = folder_ / "kept.yaml";
    std::filesystem::rename(file_, kept);
    const auto stale = std::filesystem::canonical(folder_) / "bus.yaml";
    std::size_t found = 0;
    for (const auto& info : listSharedObjects()) {
        EXPECT_FALSE(info.busFile == stale && info.busFileExists);
        found += info.busFile == stale ? 1 : 0;
    }
    // A process of another test that starts on a simulated bus just now removes it too.
    EXPECT_LE(found, 1U);
    (void)removeStaleSharedObjects();
    for (const auto& info : listSharedObjects()) {
        EXPECT_NE(info.busFile, stale);
    }
    std::filesystem::rename(kept, file_);
}

// An object that its creator has made but not set up yet has no bus file to look at: while
// another program that starts on a simulated bus cleans up, it must stay, or the creator goes
// on with an object that nobody else finds and what it writes is lost. One whose creator died
// long before is left over and goes.
TEST_F(SharedBusTest, AnObjectNotSetUpYetIsStaleOnlyWhenItsCreatorHadTimeEnough) {
    writeBusFile(SCOPE_AND_METER);
    const struct {
        const char* what;
        std::chrono::seconds age;
        bool kept;
    } cases[] = {{"being set up", std::chrono::seconds(0), true},
                 {"left by a creator that died", std::chrono::seconds(60), false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        const std::string name =
            "tarvek-sim-v4-" + busFileKey(file_) + "-00210011-" + hashKey(each.what);
        const std::string object = "/" + name;
        const int descriptor = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(descriptor, 0);
        close(descriptor);
        const auto made = std::chrono::system_clock::now() - each.age;
        const auto since =
            std::chrono::duration_cast<std::chrono::nanoseconds>(made.time_since_epoch()).count();
        const timespec times[2] = {{since / 1'000'000'000, since % 1'000'000'000},
                                   {since / 1'000'000'000, since % 1'000'000'000}};
        ASSERT_EQ(utimensat(AT_FDCWD, ("/dev/shm/" + name).c_str(), times, 0), 0);

        (void)removeStaleSharedObjects();

        const int found = shm_open(object.c_str(), O_RDONLY, 0);
        EXPECT_EQ(found >= 0, each.kept);
        if (found >= 0) {
            close(found);
            shm_unlink(object.c_str());
        }
    }
}

// A child writes the register in a loop and is killed at some moment of it, inside a request
// or between two; the next user goes on from a whole state: the register holds one of the
// values written, and its completion records are whole.
TEST_F(SharedBusTest, AProcessKilledInsideARequestLeavesTheInstrumentWhole) {
    writeBusFile(SCOPE_AND_METER);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = fork();
        if (child == 0) {
            auto bus =
                std::make_shared<SimulatedBus>(file_, platform::systemClock(), BusSharing::Machine);
            auto device = open(*bus, 0);
            for (uint8_t value = 0;; ++value) {
                (void)writeRegister(*device, Bytes(200, value));
            }
        }
        auto device = open(attachBus(), 0);
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readRegister(*device).size() != 16 && std::chrono::steady_clock::now() < patience) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300 * round));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const Bytes value = readRegister(*device);
        ASSERT_EQ(value.size(), 16U);  // the first 16 of 200 equal bytes
        EXPECT_EQ(value, Bytes(16, value[0]));
        const Bytes records = readPipe(*device, INTERRUPT_IN_ENDPOINT);
        ASSERT_GE(records.size(), 2U);
        EXPECT_EQ(records[0] | (records[1] << 8), records.size());
        ASSERT_EQ(writeRegister(*device, {1}), TRANSPORT_SUCCESS);
        EXPECT_EQ(readRegister(*device), (Bytes{1}));
        buses_.clear();
    }
}

TEST_F(SharedBusTest, AnInstrumentThatWouldOverfillTakesNoMore) {
    writeBusFile(SCOPE_AND_METER);
    auto device = open(attachBus(), 0);
    Bytes block(60000, 0x5A);
    block[2] = 1;
    std::size_t accepted = 0;
    TransportStatus status = TRANSPORT_SUCCESS;
    while (status == TRANSPORT_SUCCESS && accepted < 40) {
        status = writeBulk(*device, block);
        accepted += status == TRANSPORT_SUCCESS ? 1 : 0;
    }
    EXPECT_EQ(status, TRANSPORT_TIMEOUT);
    EXPECT_EQ(accepted, SHARED_STATE_CAPACITY / block.size());
    // What it holds is intact, and once read there is room again.
    const Bytes reply = readPipe(*device, BULK_IN_ENDPOINT);
    EXPECT_EQ(reply.size(), block.size());
    EXPECT_EQ(writeBulk(*device, block), TRANSPORT_SUCCESS);
}

// A request commits only what it changed; the other processes catch up by those changes, also
// across the snapshots that a full journal makes: register writes, event records and bulk
// replies of each are seen by the other every time.
TEST_F(SharedBusTest, TwoProcessesSeeEachOthersChangesAlsoPastAFullJournal) {
    writeBusFile(SCOPE_AND_METER);
    auto first = open(attachBus(), 0);
    auto second = open(attachBus(), 0);
    const Bytes events = readPipe(*second, INTERRUPT_IN_ENDPOINT);
    ASSERT_EQ(events.size(), 10U);  // the file's event, taken by the second
    // Each round journals about 1 KiB twice: the rounds fill the journal several times.
    constexpr int ROUNDS = 3000;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto mark = static_cast<uint8_t>(round);
        UsbDevice& writer = round % 2 == 0 ? *first : *second;
        UsbDevice& reader = round % 2 == 0 ? *second : *first;
        ASSERT_EQ(writeRegister(writer, Bytes(1000, mark)), TRANSPORT_SUCCESS) << round;
        ASSERT_EQ(readRegister(reader), Bytes(16, mark)) << round;
        const Bytes block{8, 0, 3, 0, mark, 1, 2, mark};
        ASSERT_EQ(writeBulk(reader, block), TRANSPORT_SUCCESS) << round;
        ASSERT_EQ(readPipe(writer, BULK_IN_ENDPOINT), block) << round;
        // The two requests' completions: taken by the writer, none left for the reader.
        const Bytes records = readPipe(writer, INTERRUPT_IN_ENDPOINT);
        ASSERT_EQ(records.size(), 2U + 2U * 8U) << round;
        ASSERT_EQ(readPipe(reader, INTERRUPT_IN_ENDPOINT), Bytes{}) << round;
    }
    // A process that starts now takes the state from the last snapshot and the changes since.
    buses_.erase(buses_.begin());
    EXPECT_EQ(readRegister(*open(attachBus(), 0)), Bytes(16, static_cast<uint8_t>(ROUNDS - 1)));
}

// The same between real processes: a child's writes, many snapshots' worth, reach the parent,
// and the parent's write reaches a second child.
TEST_F(SharedBusTest, AChildsChangesReachTheParentAndTheParentsAnotherChild) {
    writeBusFile(SCOPE_AND_METER);
    auto device = open(attachBus(), 0);
    EXPECT_EQ(readRegister(*device), (Bytes{1, 2}));
    const auto runChild = [&](const std::function<bool(UsbDevice&)>& work) {
        const pid_t child = fork();
        if (child == 0) {
            auto bus =
                std::make_shared<SimulatedBus>(file_, platform::systemClock(), BusSharing::Machine);
            auto own = open(*bus, 0);
            _exit(work(*own) ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(runChild([](UsbDevice& own) {
        for (int round = 0; round < 2500; ++round) {
            if (writeRegister(own, Bytes(1000, static_cast<uint8_t>(round))) != TRANSPORT_SUCCESS) {
                return false;
            }
        }
        return writeBulk(own, {6, 0, 1, 0, 0x42, 0x43}) == TRANSPORT_SUCCESS;
    }));
    EXPECT_EQ(readRegister(*device), Bytes(16, static_cast<uint8_t>(2499)));
    EXPECT_EQ(readPipe(*device, BULK_IN_ENDPOINT), (Bytes{6, 0, 1, 0, 0x42, 0x43}));
    const Bytes records = readPipe(*device, INTERRUPT_IN_ENDPOINT);
    ASSERT_GE(records.size(), 10U);  // the file's event, then the completions kept
    EXPECT_EQ(records[2] | (records[3] << 8), 0x1234);
    ASSERT_EQ(writeRegister(*device, {3, 4, 5}), TRANSPORT_SUCCESS);
    EXPECT_TRUE(runChild([](UsbDevice& own) { return readRegister(own) == Bytes{3, 4, 5}; }));
}

// Completions that nobody takes (register calls that skip their completion wait) do not make
// the shared state grow: it holds at most PENDING_COMPLETION_LIMIT of them.
TEST_F(SharedBusTest, SkippedCompletionsDoNotGrowTheSharedState) {
    writeBusFile(SCOPE_AND_METER);
    auto device = open(attachBus(), 0);
    const auto scopeBytes = [&] {
        for (const auto& info : listSharedObjects()) {
            if (belongsTo(info, file_) && info.product == 0x0021) {
                return info.stateBytes;
            }
        }
        return std::size_t{0};
    };
    ASSERT_EQ(readRegister(*device), (Bytes{1, 2}));
    const std::size_t start = scopeBytes();
    ASSERT_GT(start, 0U);
    for (int call = 0; call < 20000; ++call) {
        ASSERT_EQ(readRegister(*device), (Bytes{1, 2}));
    }
    EXPECT_EQ(scopeBytes(), start + (PENDING_COMPLETION_LIMIT - 1) * 8);
    // A process that attaches now gets the file's event and the newest completions.
    auto other = open(attachBus(), 0);
    const Bytes records = readPipe(*other, INTERRUPT_IN_ENDPOINT);
    ASSERT_EQ(records.size(), 2U + 8U * (1U + PENDING_COMPLETION_LIMIT));
    EXPECT_EQ(records[2] | (records[3] << 8), 0x1234);
}

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The object of the first instrument of SCOPE_AND_METER.
std::string scopeObject(const std::filesystem::path& file) {
    for (const auto& info : listSharedObjects()) {
        if (belongsTo(info, file) && info.product == 0x0021) {
            return info.name;
        }
    }
    return {};
}

// What other programs leave on the instrument's state lock: a holder that never lets go
// (stopped, or simply not releasing), and a lock word that names nobody. The faults: every
// call and `sim reset` waited for ever. Now a call ends within the lock's bounded wait, a lock
// word naming nobody is free at once, and a reset always removes the instrument.
enum class LockFault { StoppedHolder, CorruptWord };

struct LockFaultCase {
    const char* name;
    LockFault fault;
};

using tarvek::testing::PrintTo;

class StateLockFault : public SharedBusTest, public ::testing::WithParamInterface<LockFaultCase> {};

TEST_P(StateLockFault, CallsEndWithinTheirBoundAndResetWorks) {
    writeBusFile(SCOPE_AND_METER);
    auto device = open(attachBus(), 0);
    ASSERT_EQ(writeRegister(*device, {4}), TRANSPORT_SUCCESS);
    const std::string object = scopeObject(file_);
    ASSERT_FALSE(object.empty());
    pid_t holder = -1;
    if (GetParam().fault == LockFault::StoppedHolder) {
        int held[2];
        ASSERT_EQ(pipe(held), 0);
        holder = fork();
        if (holder == 0) {
            auto state = SharedState::open(object);
            SharedState::Guard guard(*state);
            const char byte = guard.holds() ? 'y' : 'n';
            (void)!write(held[1], &byte, 1);
            pause();
            _exit(0);
        }
        char byte = 0;
        ASSERT_EQ(read(held[0], &byte, 1), 1);
        ASSERT_EQ(byte, 'y');
        kill(holder, SIGSTOP);
    } else {
        const int fd = shm_open(object.c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        void* memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(memory, MAP_FAILED);
        // The lock word, first in the data: a holder in a slot that nobody can have.
        *reinterpret_cast<uint32_t*>(static_cast<char*>(memory) + platform::kObjectDataOffset) =
            0x12341fff;
        munmap(memory, 4096);
        close(fd);
    }
    const auto start = Clock::now();
    const TransportStatus written = writeRegister(*device, {5});
    EXPECT_LT(msSince(start), 1000);
    if (GetParam().fault == LockFault::CorruptWord) {
        EXPECT_EQ(written, TRANSPORT_SUCCESS);
        EXPECT_EQ(readRegister(*device), (Bytes{5}));
    } else {
        EXPECT_NE(written, TRANSPORT_SUCCESS);
    }
    const auto resetStart = Clock::now();
    EXPECT_EQ(removeSharedObjects(file_), 1U);
    EXPECT_LT(msSince(resetStart), 1000) << "sim reset waited for the holder";
    EXPECT_TRUE(scopeObject(file_).empty());
    if (holder > 0) {
        kill(holder, SIGKILL);
        kill(holder, SIGCONT);
        waitpid(holder, nullptr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedBus, StateLockFault,
                         ::testing::Values(LockFaultCase{"StoppedHolder", LockFault::StoppedHolder},
                                           LockFaultCase{"CorruptWord", LockFault::CorruptWord}),
                         tarvek::testing::RowName());

// The fault: a program killed while it read, not yet reaped by its parent, kept the interface
// claim (kill(pid, 0) succeeds on a zombie), and every other program's transfers timed out.
TEST_F(SharedBusTest, TheClaimOfAZombieIsFree) {
    writeBusFile(SCOPE_AND_METER);
    const pid_t child = startReader(60000);
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    auto device = open(attachBus({}, platform::systemClock()), 0);
    std::unique_ptr<PipeBinding> out;
    ASSERT_EQ(device->bindPipe(BULK_OUT_ENDPOINT, out), TRANSPORT_SUCCESS);
    const Bytes block{6, 0, 1, 0, 0x42, 0x43};
    auto length = static_cast<uint32_t>(block.size());
    EXPECT_EQ(out->pipeWrite(block.data(), length, 300), TRANSPORT_SUCCESS);
    waitpid(child, nullptr, 0);
}

// The fault: an editor that saves through a backup renames the bus file away and back; a
// program starting on another bus file in that moment removed the state of this one, in use.
TEST_F(SharedBusTest, ABusFileRenamedAwayAndBackWhileInUseKeepsItsState) {
    writeBusFile(SCOPE_AND_METER);
    auto device = open(attachBus(), 0);
    ASSERT_EQ(writeRegister(*device, {8, 8}), TRANSPORT_SUCCESS);
    const auto away = folder_ / "bus.yaml~";
    std::filesystem::rename(file_, away);
    (void)removeStaleSharedObjects();  // what a program starting on another bus file does
    std::filesystem::rename(away, file_);
    EXPECT_EQ(readRegister(*device), (Bytes{8, 8}));
    EXPECT_EQ(readRegister(*open(attachBus(), 0)), (Bytes{8, 8}));
}

// A second user who may read the bus file shares its instruments: what one writes the other
// reads. The fault: the objects were the first user's alone (0600), and the second user's
// program silently worked on instruments of its own.
TEST_F(SharedBusTest, ASecondUserWhoMayReadTheBusFileSharesItsInstruments) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    writeBusFile(SCOPE_AND_METER);
    std::filesystem::permissions(
        folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                     std::filesystem::perms::others_exec);
    chmod(file_.c_str(), 0644);
    auto device = open(attachBus({}, platform::systemClock()), 0);
    ASSERT_EQ(writeRegister(*device, {3}), TRANSPORT_SUCCESS);
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t STRANGER = 47113;
        if (setgroups(0, nullptr) != 0 || setgid(STRANGER) != 0 || setuid(STRANGER) != 0) {
            _exit(2);
        }
        auto bus =
            std::make_shared<SimulatedBus>(file_, platform::systemClock(), BusSharing::Machine);
        auto theirs = open(*bus, 0);
        if (readRegister(*theirs) != Bytes{3}) {
            _exit(3);
        }
        _exit(writeRegister(*theirs, {6}) == TRANSPORT_SUCCESS ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readRegister(*device), (Bytes{6}));
}

// A second user who may read the bus file but cannot open an instrument's object (made while
// the file was its owner's alone) works on an instrument of its own. The fault: it did so in
// silence, its writes lost for every other program; it must be told once, not at every call.
TEST_F(SharedBusTest, ASecondUserWhoCannotOpenAnInstrumentsObjectIsToldSoOnce) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    writeBusFile(SCOPE_AND_METER);
    chmod(file_.c_str(), 0600);
    auto device = open(attachBus({}, platform::systemClock()), 0);
    ASSERT_EQ(writeRegister(*device, {3}), TRANSPORT_SUCCESS);  // the object: root's alone
    chmod(folder_.c_str(), 0755);
    chmod(file_.c_str(), 0644);
    const auto errors = folder_ / "stranger.err";
    const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errorFile, 0);
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t STRANGER = 47114;
        if (dup2(errorFile, STDERR_FILENO) < 0 || setgroups(0, nullptr) != 0 ||
            setgid(STRANGER) != 0 || setuid(STRANGER) != 0) {
            _exit(2);
        }
        auto bus =
            std::make_shared<SimulatedBus>(file_, platform::systemClock(), BusSharing::Machine);
        auto theirs = open(*bus, 0);
        for (const uint8_t value : {uint8_t{6}, uint8_t{7}}) {
            if (writeRegister(*theirs, {value}) != TRANSPORT_SUCCESS) {
                _exit(3);
            }
        }
        _exit(readRegister(*theirs) == Bytes{7} ? 0 : 4);
    }
    close(errorFile);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readRegister(*device), (Bytes{3}));  // not shared: the stranger's writes stay its own
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string told = "tarvek: simulated instrument 5c1b:0021 \"11\" of " +
                             resolvedBusFile(file_).string() + " is not shared with this program";
    EXPECT_NE(said.find(told), std::string::npos) << said;
    EXPECT_EQ(said.find(told), said.rfind(told)) << "said more than once: " << said;
}

// Objects of this bus file that another version of Tarvek made (another layout, so another
// name) are found by name, and the library says so once. The fault: a program of one version
// silently ran on instruments and locks of its own beside programs of the other, and neither
// doctor nor sim reset found the other's objects. Each case is an object made in this test's
// own names (its bus file's key).
TEST_F(SharedBusTest, ObjectsOfAnotherLayoutVersionAreFoundAndTheLibrarySaysSoOnce) {
    writeBusFile(SCOPE_AND_METER);
    const std::string key = busFileKey(file_);
    const std::string otherKey = busFileKey(folder_ / "other.yaml");
    const std::string instrument = "-5c1b0021-" + hashKey("11");
    struct Case {
        std::string name;
        uint32_t version;  // 0: not this bus's other version's
        bool mutex;
    };
    const std::vector<Case> cases = {
        {"tarvek-sim-v1-" + key + instrument, 1, false},
        {"tarvek-sim-v12-" + key + instrument, 12, false},
        {"tarvek-sim-v1-" + otherKey + instrument, 0, false},  // another bus file's
        {"tarvek-sim-vx-" + key + instrument, 0, false},       // no version in the name
        {"tarvek-mutex-v1-sim-" + key + "-TarvekDll", 1, true},
        {"tarvek-mutex-v2-sim-" + key + "-210000000011", 2, true},
        {"tarvek-mutex-v1-sim-" + otherKey + "-TarvekDll", 0, true},
    };
    for (const auto& each : cases) {
        const int fd = shm_open(("/" + each.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << each.name;
        close(fd);
    }
    auto removeCases = [&cases] {
        for (const auto& each : cases) {
            shm_unlink(("/" + each.name).c_str());
        }
    };
    ::testing::internal::CaptureStderr();
    // Two programs' buses, each in use: the second one's report is the first one's, not again.
    (void)readRegister(*open(attachBus(), 0));
    (void)readRegister(*open(attachBus(), 0));
    const std::string said = ::testing::internal::GetCapturedStderr();

    const auto states = statesOfOtherVersions(file_);
    const auto mutexes = mutexesOfOtherVersions(file_);
    removeCases();
    for (const auto& each : cases) {
        const auto& found = each.mutex ? mutexes : states;
        const auto match = std::find_if(found.begin(), found.end(), [&](const auto& object) {
            return object.name == each.name;
        });
        if (each.version == 0) {
            EXPECT_EQ(match, found.end()) << each.name;
            EXPECT_EQ(said.find(each.name), std::string::npos) << said;
            continue;
        }
        ASSERT_NE(match, found.end()) << each.name;
        EXPECT_EQ(match->version, each.version);
        const uint32_t ours =
            each.mutex ? platform::kMutexLayoutVersion : sharedStateLayoutVersion();
        const std::string told = "tarvek: shared memory /" + each.name +
                                 ": made by another version of Tarvek (layout v" +
                                 std::to_string(each.version) + "); this program uses layout v" +
                                 std::to_string(ours) + "; programs of that version do not ";
        EXPECT_NE(said.find(told), std::string::npos) << said;
        EXPECT_EQ(said.find(told), said.rfind(told)) << "said more than once: " << said;
    }
    // This program's own objects of the bus are of its own version: never listed.
    EXPECT_EQ(states.size(), 2U);
    EXPECT_EQ(mutexes.size(), 2U);
}

}  // namespace
}  // namespace tarvek::transport::simulated
