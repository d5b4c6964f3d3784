// Two processes on one instrument: register transactions per second together against alone,
// and a writer's waits behind a waiting reader.
#include "bench/shared_instrument_bench.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_library.h"
#include "library/frame/library.h"
#include "library/transactions/attributes.h"
#include "library/transactions/bulk_data.h"
#include "library/transactions/register_transactions.h"
#include "library/transport/libusb/libusb_bus.h"
#include "simulation/shared_state.h"
#include "tests/libusb/usbfs_testbed.h"

namespace tarvek::bench {
namespace {

using Clock = std::chrono::steady_clock;
using transport::libusb::testing::makeInstrument;
using transport::libusb::testing::UsbfsTestbed;
using transport::simulated::BusSharing;

constexpr const char* kResource = "USB::0x5C1B::0x21::1";
constexpr int32_t kRegister = 0x0010;
constexpr int32_t kQuietClass = 9;  // never answered
// The writer behind the waiting reader calls at this pace, as a program that polls a register
// does: its waits then sample the time evenly (calls in a loop without pause would crowd into
// the moments between two reads and hide the waits in the percentile).
constexpr auto kWriterPace = std::chrono::milliseconds(5);

// One instrument shared by the processes of the run, in a folder of this run: on the simulated
// bus, the bus file (the instrument's state shared by its processes); on the emulated usbfs,
// the claims of the emulated devices, one per process. Their named mutexes go under a prefix
// of this run. All of it goes at the end.
class SharedInstrument {
  public:
    SharedInstrument(SharedBus bus, const std::string& what) : bus_(bus) {
        const std::string tag = what + "-" + std::to_string(getpid());
        folder_ = std::filesystem::temp_directory_path() / ("tarvek-bench-" + tag);
        prefix_ = "bench-" + tag + "-";
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "bus.yaml")
            << "instruments:\n  - product: 0x0021\n    serial: \"1\"\n"
               "    registers:\n      \"0x0010\": [1, 2]\n";
    }
    ~SharedInstrument() {
        transport::simulated::removeSharedObjects(folder_ / "bus.yaml");
        removeNamedMutexes(prefix_);
        // Children that end with _exit leave the gate of the emulated device's claim.
        removeNamedMutexes(UsbfsTestbed::claimGatePrefix(folder_.string()));
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SharedInstrument(const SharedInstrument&) = delete;
    SharedInstrument& operator=(const SharedInstrument&) = delete;

    // A library of the calling process with a session on the instrument; no library when
    // either cannot be had.
    struct Session {
        std::unique_ptr<UsbfsTestbed> testbed;  // the emulated usbfs; outlives the library
        std::unique_ptr<Library> library;
        int32_t handle = 0;
    };
    Session open() const {
        Session session;
        if (bus_ == SharedBus::EmulatedUsbfs) {
            session.testbed = std::make_unique<UsbfsTestbed>(folder_.string());
            auto instrument = makeInstrument(transport::INSTRUMENT_VENDOR_ID, 0x0021, "1");
            uint8_t value[2] = {1, 2};
            (void)instrument->control({0x40, 0x35, kRegister, 0, 2}, value);
            session.testbed->plug(instrument, 2, 1);
            session.library =
                startProcessLibrary(folder_, prefix_, transport::libusb::createLibusbBus());
        } else {
            session.library = startProcessLibrary(folder_, prefix_, BusSharing::Machine);
        }
        if (session.library->openDevice(kResource, &session.handle) != ZT_SUCCESS) {
            session.library.reset();
        }
        return session;
    }

  private:
    const SharedBus bus_;
    std::filesystem::path folder_;
    std::string prefix_;
};

// What one process's loop of calls made.
struct LoopCount {
    int successes = 0;
    int failures = 0;
};

// Register writes with their completion until `end`.
LoopCount writeRegisters(Library& library, int32_t handle, Clock::time_point end) {
    LoopCount count;
    const uint8_t value[2] = {3, 4};
    while (Clock::now() < end) {
        if (setRegister(library, handle, kRegister, 0, value, sizeof value) == ZT_SUCCESS) {
            ++count.successes;
        } else {
            ++count.failures;
        }
    }
    return count;
}

// A process of its own on `instrument`: reports "ready" with one byte on `toParent` once its
// session is open, waits for one byte on `fromParent`, runs `body` and writes what it returns
// to `toParent`. Never returns.
[[noreturn]] void runChild(const SharedInstrument& instrument, int fromParent, int toParent,
                           const std::function<LoopCount(Library&, int32_t)>& body) {
    SharedInstrument::Session session = instrument.open();
    if (!session.library) {
        _exit(1);
    }
    const char ready = 'r';
    char go = 0;
    if (write(toParent, &ready, 1) != 1 || read(fromParent, &go, 1) != 1) {
        _exit(1);
    }
    const LoopCount count = body(*session.library, session.handle);
    (void)!write(toParent, &count, sizeof count);
    _exit(0);
}

// A child running `body`, with the pipes to start it and hear from it.
class Child {
  public:
    Child(const SharedInstrument& instrument,
          const std::function<LoopCount(Library&, int32_t)>& body) {
        int down[2];
        int up[2];
        if (pipe(down) != 0 || pipe(up) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            runChild(instrument, down[0], up[1], body);
        }
        close(down[0]);
        close(up[1]);
        toChild_ = down[1];
        fromChild_ = up[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(toChild_);
        close(fromChild_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // False when the child ended before its session was open.
    bool awaitReady() {
        char byte = 0;
        return pid_ > 0 && read(fromChild_, &byte, 1) == 1;
    }
    void go() {
        const char byte = 'g';
        (void)!write(toChild_, &byte, 1);
    }
    // The body's result; false when the child ended without one.
    bool result(LoopCount& count) {
        return read(fromChild_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    }

  private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

}  // namespace

SharedThroughputFigures measureSharedThroughput(double seconds) {
    SharedThroughputFigures figures;
    const SharedInstrument instrument(SharedBus::Simulated, "throughput");
    const auto duration =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // The other process forks before this one starts a library (a fork copies no library
    // state); it waits, idle, while this one runs alone.
    Child other(instrument, [duration](Library& library, int32_t handle) {
        return writeRegisters(library, handle, Clock::now() + duration);
    });
    SharedInstrument::Session session = instrument.open();
    if (!session.library || !other.awaitReady()) {
        return figures;
    }
    const LoopCount alone =
        writeRegisters(*session.library, session.handle, Clock::now() + duration);
    figures.aloneCallsPerSecond = alone.successes / seconds;
    other.go();
    const LoopCount ours =
        writeRegisters(*session.library, session.handle, Clock::now() + duration);
    LoopCount theirs;
    if (!other.result(theirs)) {
        return figures;
    }
    figures.togetherCallsPerSecond = (ours.successes + theirs.successes) / seconds;
    figures.failures = alone.failures + ours.failures + theirs.failures;
    figures.ok = true;
    return figures;
}

WaitBehindReaderFigures measureWaitBehindReader(SharedBus bus, uint32_t readMs, double seconds) {
    WaitBehindReaderFigures figures;
    const SharedInstrument instrument(bus, "reader-" + std::to_string(readMs));
    // The reader says each read with one byte just before it begins; it runs until killed.
    int reading[2];
    if (pipe(reading) != 0) {
        return figures;
    }
    Child reader(instrument, [readMs, &reading](Library& library, int32_t handle) -> LoopCount {
        if (setAttribute(library, handle, ZT_ATTR_TIMEOUT, static_cast<int32_t>(readMs)) != 0) {
            _exit(1);
        }
        uint8_t buffer[16];
        for (;;) {
            const char byte = 'o';
            (void)!write(reading[1], &byte, 1);
            (void)readData(library, handle, kQuietClass, buffer, sizeof buffer);
        }
    });
    close(reading[1]);
    SharedInstrument::Session session = instrument.open();
    char byte = 0;
    if (session.library && reader.awaitReady()) {
        reader.go();
        if (read(reading[0], &byte, 1) == 1) {
            std::vector<double> waits;
            uint8_t value[4];
            const auto end = Clock::now() + std::chrono::duration<double>(seconds);
            for (auto next = Clock::now(); next < end; next += kWriterPace) {
                std::this_thread::sleep_until(next);
                const auto start = Clock::now();
                const ZtStatus status =
                    getRegister(*session.library, session.handle, kRegister, 0, value, 4);
                waits.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                figures.timeouts += status == ZT_ERROR_TIMEOUT ? 1 : 0;
                figures.failures += status < 0 && status != ZT_ERROR_TIMEOUT ? 1 : 0;
                next = std::max(next, Clock::now() - kWriterPace);
            }
            figures.calls = static_cast<int>(waits.size());
            figures.maxMs = *std::max_element(waits.begin(), waits.end());
            figures.p99Ms = percentile(waits, 0.99);
            figures.ok = true;
        }
    }
    close(reading[0]);
    return figures;
}

}  // namespace tarvek::bench
