// Two processes on one instrument: register transactions per second together against alone
// and each one's share over short windows, and a writer's waits behind a waiting reader.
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
constexpr int32_t kQuietClass = 9;       // never answered
constexpr int32_t kWrittenClass = 0x66;  // the writer's blocks, looped back by the instrument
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
        removeInstrumentObjects(prefix_);
        // Children that end with _exit leave the gate of the emulated device's claim.
        removeInstrumentObjects(UsbfsTestbed::claimGatePrefix(folder_.string()));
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

// Register writes with their completion until `end`; each success is counted in `perMs` at
// the millisecond since `start` (when given).
LoopCount writeRegisters(Library& library, int32_t handle, Clock::time_point start,
                         Clock::time_point end, uint32_t* perMs = nullptr) {
    LoopCount count;
    const uint8_t value[2] = {3, 4};
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (setRegister(library, handle, kRegister, 0, value, sizeof value) == ZT_SUCCESS) {
            ++count.successes;
            if (perMs != nullptr) {
                ++perMs[std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()];
            }
        } else {
            ++count.failures;
        }
    }
    return count;
}

// The same in `threads` threads of this process at once, thread t counting into
// `perMs`[t * `binsPerThread` ...]; the sum of their counts.
LoopCount writeRegistersInThreads(Library& library, int32_t handle, int threads,
                                  Clock::time_point start, Clock::time_point end,
                                  uint32_t* perMs = nullptr, std::size_t binsPerThread = 0) {
    std::vector<LoopCount> counts(static_cast<std::size_t>(threads));
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t) {
        others.emplace_back([&, t] {
            counts[static_cast<std::size_t>(t)] = writeRegisters(
                library, handle, start, end,
                perMs == nullptr ? nullptr : perMs + static_cast<std::size_t>(t) * binsPerThread);
        });
    }
    counts[0] = writeRegisters(library, handle, start, end, perMs);
    LoopCount sum;
    for (std::thread& thread : others) {
        thread.join();
    }
    for (const LoopCount& count : counts) {
        sum.successes += count.successes;
        sum.failures += count.failures;
    }
    return sum;
}

// Per-millisecond counts that both processes of a run write, in memory shared across the fork.
class SharedCounts {
  public:
    SharedCounts(int processes, int threads, std::size_t bins)
        : threads_(threads),
          bins_(bins),
          size_(sizeof(int64_t) +
                static_cast<std::size_t>(processes * threads) * bins * sizeof(uint32_t)),
          memory_(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    }
    ~SharedCounts() {
        if (memory_ != MAP_FAILED) {
            munmap(memory_, size_);
        }
    }
    SharedCounts(const SharedCounts&) = delete;
    SharedCounts& operator=(const SharedCounts&) = delete;

    bool ok() const { return memory_ != MAP_FAILED; }
    // The common start, set before the processes go.
    void setStart(Clock::time_point start) {
        *static_cast<int64_t*>(memory_) = start.time_since_epoch().count();
    }
    Clock::time_point start() const {
        return Clock::time_point(Clock::duration(*static_cast<const int64_t*>(memory_)));
    }
    uint32_t* of(int process) {
        return reinterpret_cast<uint32_t*>(static_cast<char*>(memory_) + sizeof(int64_t)) +
               static_cast<std::size_t>(process * threads_) * bins_;
    }
    std::size_t bins() const { return bins_; }

    // The smallest share of the transactions in a window of `windowMs` that either process
    // made, over every window of the run.
    double smallestShare(int windowMs) {
        std::vector<uint64_t> perProcess[2];
        for (int p = 0; p < 2; ++p) {
            perProcess[p].assign(bins_, 0);
            for (int t = 0; t < threads_; ++t) {
                const uint32_t* bins = of(p) + static_cast<std::size_t>(t) * bins_;
                for (std::size_t ms = 0; ms < bins_; ++ms) {
                    perProcess[p][ms] += bins[ms];
                }
            }
        }
        const auto window = static_cast<std::size_t>(windowMs);
        double smallest = 1.0;
        uint64_t sums[2] = {0, 0};
        for (std::size_t ms = 0; ms < bins_; ++ms) {
            for (int p = 0; p < 2; ++p) {
                sums[p] += perProcess[p][ms];
                if (ms >= window) {
                    sums[p] -= perProcess[p][ms - window];
                }
            }
            if (ms + 1 >= window) {
                const uint64_t total = sums[0] + sums[1];
                const double share = total == 0 ? 0.0
                                                : static_cast<double>(std::min(sums[0], sums[1])) /
                                                      static_cast<double>(total);
                smallest = std::min(smallest, share);
            }
        }
        return smallest;
    }

  private:
    const int threads_;
    const std::size_t bins_;
    const std::size_t size_;
    void* memory_;
};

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

SharedThroughputFigures measureSharedThroughput(SharedBus bus, int threads, double seconds) {
    SharedThroughputFigures figures;
    const SharedInstrument instrument(bus, "throughput-" + std::to_string(threads));
    const auto duration =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // A millisecond to spare at the end: a call that began before the end counts at its start.
    SharedCounts counts(
        2, threads,
        static_cast<std::size_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
            1);
    if (!counts.ok()) {
        return figures;
    }
    // The other process forks before this one starts a library (a fork copies no library
    // state); it waits, idle, while this one runs alone.
    Child other(instrument, [&](Library& library, int32_t handle) {
        const Clock::time_point start = counts.start();
        return writeRegistersInThreads(library, handle, threads, start, start + duration,
                                       counts.of(1), counts.bins());
    });
    SharedInstrument::Session session = instrument.open();
    if (!session.library || !other.awaitReady()) {
        return figures;
    }
    const Clock::time_point aloneStart = Clock::now();
    const LoopCount alone = writeRegistersInThreads(*session.library, session.handle, threads,
                                                    aloneStart, aloneStart + duration);
    figures.aloneCallsPerSecond = alone.successes / seconds;
    const Clock::time_point start = Clock::now();
    counts.setStart(start);
    other.go();
    const LoopCount ours = writeRegistersInThreads(*session.library, session.handle, threads, start,
                                                   start + duration, counts.of(0), counts.bins());
    LoopCount theirs;
    if (!other.result(theirs)) {
        return figures;
    }
    figures.togetherCallsPerSecond = (ours.successes + theirs.successes) / seconds;
    figures.smallestShare = counts.smallestShare(kFairnessWindowMs);
    figures.failures = alone.failures + ours.failures + theirs.failures;
    figures.ok = true;
    return figures;
}

WaitBehindReaderFigures measureWaitBehindReader(SharedBus bus, Writer writer, uint32_t readMs,
                                                double seconds) {
    WaitBehindReaderFigures figures;
    const SharedInstrument instrument(
        bus,
        std::string(writer == Writer::BulkWrite ? "bulk-" : "reader-") + std::to_string(readMs));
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
            uint8_t value[16] = {};
            const auto end = Clock::now() + std::chrono::duration<double>(seconds);
            for (auto next = Clock::now(); next < end; next += kWriterPace) {
                std::this_thread::sleep_until(next);
                const auto start = Clock::now();
                const ZtStatus status =
                    writer == Writer::BulkWrite
                        ? writeData(*session.library, session.handle, kWrittenClass, value,
                                    sizeof value)
                        : getRegister(*session.library, session.handle, kRegister, 0, value, 4);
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
