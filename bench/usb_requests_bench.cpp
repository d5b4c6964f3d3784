// USB requests per operation on an emulated usbfs device: the library (its libusb backend,
// in-process, loaded as a program loads it, so with its bus watcher) against bare libusb with
// interface 0 claimed once, as a program that owns the device alone would do it, once with a
// thread of its own that handles libusb's events (as a program that watches the bus has) and
// once without, and against the library in a process of its own and pyusb, each in a child
// process. All share the device and the emulation's counters.
#include "bench/usb_requests_bench.h"

#include <fcntl.h>
#include <libusb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_library.h"
#include "library/frame/library.h"
#include "library/inventory/device_connection.h"
#include "library/transactions/attributes.h"
#include "library/transactions/bulk_data.h"
#include "library/transactions/event_handling.h"
#include "library/transactions/register_transactions.h"
#include "library/transport/libusb/libusb_bus.h"
#include "library/transport/libusb/libusb_interface_claim.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "platform/registry/registry.h"
#include "tests/libusb/usbfs_testbed.h"

extern char** environ;

namespace tarvek::bench {
namespace {

using Clock = std::chrono::steady_clock;
using transport::libusb::testing::NodeActivity;
using transport::libusb::testing::UsbfsEmulator;
using transport::libusb::testing::UsbfsTestbed;

constexpr uint16_t kProduct = 0x0021;
constexpr int32_t kRegister = 0x10;
constexpr int32_t kClass = 7;
constexpr int kSmallData = 60;     // a 64-byte transfer with its 4-byte header
constexpr int kLargeData = 60000;  // 15 packets back with the 8-byte header
constexpr unsigned kTimeoutMs = 1000;
constexpr int kInterruptSize = 4090;
constexpr int kPacketSize = 4096;
// The goals: the library's time per operation at most this multiple of bare libusb's with an
// event thread, and never above pyusb's.
constexpr double kTimeRatioGoal = 1.05;

// Bare libusb on the same device: opened and interface 0 claimed once.
class BareDevice {
  public:
    BareDevice() {
        if (libusb_init(&context_) != 0) {
            return;
        }
        handle_ =
            libusb_open_device_with_vid_pid(context_, transport::INSTRUMENT_VENDOR_ID, kProduct);
    }
    ~BareDevice() {
        stopEvents();
        if (handle_ != nullptr) {
            libusb_close(handle_);
        }
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }
    BareDevice(const BareDevice&) = delete;
    BareDevice& operator=(const BareDevice&) = delete;

    bool ok() const { return handle_ != nullptr; }
    // Around its runs only, outside the counts: the library's transfers need the claim too.
    // The library keeps its claim until another program asks for it at the device's gate, as
    // every program on the library does; so does this one.
    bool claim() {
        const auto gate = platform::NamedMutex::openOrCreate(
            transport::libusb::claimGateName(libusb_get_device(handle_)));
        if (gate == nullptr || gate->wait(kTimeoutMs) != platform::WaitOutcome::Gained) {
            return false;
        }
        bool claimed = false;
        for (int attempt = 0; attempt < 1000 && !claimed; ++attempt) {
            claimed = libusb_claim_interface(handle_, 0) == 0;
            if (!claimed) {
                gate->ring();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        gate->release();
        return claimed;
    }
    void release() { libusb_release_interface(handle_, 0); }

    // A thread that handles this context's events, as a program that watches the bus runs
    // one: the synchronous calls below then wait for it to reap their transfers. Started
    // around this device's runs only: on the emulation the node always polls ready, and an
    // idle event thread would spin beside the other ways' runs.
    void startEvents() {
        stopping_ = false;
        events_ = std::thread([this] {
            while (!stopping_) {
                timeval slice{0, 200'000};
                libusb_handle_events_timeout_completed(context_, &slice, nullptr);
            }
        });
    }
    void stopEvents() {
        if (events_.joinable()) {
            stopping_ = true;
            libusb_interrupt_event_handler(context_);
            events_.join();
        }
    }

    bool control(uint8_t type, uint8_t* data, uint16_t length) {
        return libusb_control_transfer(handle_, type, 0x35, kRegister, 0, data, length,
                                       kTimeoutMs) >= 0;
    }
    bool interrupt() {
        uint8_t buffer[kInterruptSize];
        int moved = 0;
        return libusb_interrupt_transfer(handle_, 0x83, buffer, sizeof buffer, &moved,
                                         kTimeoutMs) == 0;
    }
    bool bulkRoundTrip(int dataSize) {
        std::vector<uint8_t> block(static_cast<std::size_t>(dataSize) + 4, 0);
        block[0] = static_cast<uint8_t>(block.size());
        block[1] = static_cast<uint8_t>(block.size() >> 8);
        block[2] = kClass;
        int moved = 0;
        if (libusb_bulk_transfer(handle_, 0x02, block.data(), static_cast<int>(block.size()),
                                 &moved, kTimeoutMs) != 0) {
            return false;
        }
        // Packets with the 8-byte header until one has bit 0 of its flags clear.
        uint8_t packet[kPacketSize];
        do {
            if (libusb_bulk_transfer(handle_, 0x81, packet, sizeof packet, &moved, kTimeoutMs) !=
                    0 ||
                moved < 8) {
                return false;
            }
        } while ((packet[6] & 1) != 0);
        return true;
    }

  private:
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    std::thread events_;
    std::atomic<bool> stopping_ = false;
};

// A child process under the same emulation that does the operations on a line protocol (see
// bench/python/pyusb_requests.py): pyusb, or the library in a process of its own. The child's
// usbfs requests reach this process's emulated device through umockdev's socket.
class ChildProcess {
  public:
    // `argv`: the program and its arguments; `environment`: variables set (NAME=VALUE) or,
    // without "=", removed in the child's copy of this environment.
    ChildProcess(std::string name, std::vector<std::string> argv,
                 const std::vector<std::string>& environment)
        : name_(std::move(name)) {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        // The testbed set UMOCKDEV_DIR in this environment; the child needs the preload that
        // this program has linked in.
        std::vector<std::string> variables{"LD_PRELOAD=libumockdev-preload.so.0"};
        for (const std::string& variable : environment) {
            if (variable.find('=') != std::string::npos) {
                variables.push_back(variable);
            }
        }
        auto replaced = [&](const char* variable) {
            const std::string own(variable, std::strcspn(variable, "="));
            if (own == "LD_PRELOAD") {
                return true;
            }
            return std::any_of(environment.begin(), environment.end(), [&](const std::string& v) {
                return v.substr(0, v.find('=')) == own;
            });
        };
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (!replaced(*variable)) {
                variables.emplace_back(*variable);
            }
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (std::string& argument : argv) {
            args.push_back(argument.data());
        }
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        commands_ = fdopen(toChild[1], "w");
        answers_ = fdopen(fromChild[0], "r");
        const std::optional<std::string> ready = answer();
        ok_ = pid_ > 0 && ready && *ready == "ok";
        if (!ok_) {
            std::fprintf(stderr, "%s did not start: %s\n", name_.c_str(),
                         ready ? ready->c_str() : "no answer");
        }
    }
    ~ChildProcess() {
        if (commands_ != nullptr) {
            std::fclose(commands_);  // the child ends at the end of its input
        }
        if (answers_ != nullptr) {
            std::fclose(answers_);
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool ok() const { return ok_; }
    bool command(const std::string& line) {
        if (!ok_) {
            return false;
        }
        std::fprintf(commands_, "%s\n", line.c_str());
        std::fflush(commands_);
        const std::optional<std::string> reply = answer();
        last_ = reply.value_or("");
        const bool ok = reply && reply->rfind("ok", 0) == 0;
        if (!ok) {
            std::fprintf(stderr, "%s: %s: %s\n", name_.c_str(), line.c_str(),
                         reply ? reply->c_str() : "no answer");
        }
        return ok;
    }
    // The number after "ok" of the last answer: the child's microseconds per operation.
    double lastValue() const { return last_.size() > 3 ? std::atof(last_.c_str() + 3) : 0; }

  private:
    std::optional<std::string> answer() {
        if (answers_ == nullptr) {
            return std::nullopt;
        }
        char line[256];
        if (std::fgets(line, sizeof line, answers_) == nullptr) {
            return std::nullopt;
        }
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }

    std::string name_;
    pid_t pid_ = -1;
    FILE* commands_ = nullptr;
    FILE* answers_ = nullptr;
    bool ok_ = false;
    std::string last_;
};

struct Measured {
    double requests = 0;
    double transactions = 0;
    double us = 0;
    double cpuUs = 0;  // of the calling thread
};

double threadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

Measured countsBetween(const NodeActivity& before, const NodeActivity& after, int iterations,
                       double us) {
    const double n = iterations;
    return Measured{(after.ioctls - before.ioctls) / n,
                    (after.busTransactions() - before.busTransactions()) / n, us / n};
}

// Counts and times `iterations` runs of `operation`; null when one fails.
std::optional<Measured> runBatch(const UsbfsEmulator& emulator, int iterations,
                                 const std::function<bool()>& operation) {
    const NodeActivity before = emulator.activity();
    const double cpuStart = threadCpuUs();
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        if (!operation()) {
            return std::nullopt;
        }
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    Measured measured = countsBetween(before, emulator.activity(), iterations, us);
    measured.cpuUs = (threadCpuUs() - cpuStart) / iterations;
    return measured;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Collects the batches of one way of one operation.
struct WayRuns {
    std::vector<double> times;
    std::vector<double> cpuTimes;
    Measured last;
    void add(const Measured& m) {
        times.push_back(m.us);
        cpuTimes.push_back(m.cpuUs);
        last = m;
    }
    // `libraryTimes`: the library's batches of the same rounds, for the paired ratios.
    WayFigures figures(const std::vector<double>& libraryTimes) const {
        if (times.empty()) {
            return {};
        }
        std::vector<double> ratios;
        for (std::size_t i = 0; i < times.size() && i < libraryTimes.size(); ++i) {
            ratios.push_back(libraryTimes[i] / times[i]);
        }
        return WayFigures{true,          last.requests,  last.transactions,
                          median(times), median(ratios), median(cpuTimes)};
    }
};

// The machine-wide objects that the library in its own process names after the instrument
// alone (its access mutex, its reply mailboxes), gone at the start (a killed run of the same
// process id) and at the end. The claim gate of the emulated device is named after the bus of
// this run's folder and shared with this process's ways. The library's own mutex keeps its
// one name on the machine and stays, as every program on the library leaves it.
class RunObjects {
  public:
    explicit RunObjects(std::string accessMutex) : accessMutex_(std::move(accessMutex)) {
        removeInstrumentObjects(accessMutex_);
    }
    ~RunObjects() { removeInstrumentObjects(accessMutex_); }
    RunObjects(const RunObjects&) = delete;
    RunObjects& operator=(const RunObjects&) = delete;

  private:
    std::string accessMutex_;
};

std::unique_ptr<Library> startLibrary(const std::filesystem::path& folder) {
    LibraryConfig config;
    config.bus = transport::libusb::createLibusbBus();
    config.clock = platform::systemClock();
    config.registry =
        std::make_shared<registry::Registry>(folder / "machine.reg", folder / "user.reg");
    config.mutexPrefix = "bench-usb-" + std::to_string(getpid()) + "-";
    config.watchBus = true;  // as every program that loads the library has it
    return std::make_unique<Library>(std::move(config));
}

}  // namespace

std::vector<RequestFigures> measureUsbRequests(int iterations) {
    if (iterations < kUsbRequestRounds) {
        std::fprintf(stderr, "USB requests: at least %d iterations per operation, one per round\n",
                     kUsbRequestRounds);
        return {};
    }
    // The serial is this run's: the library in its own process names the instrument's
    // machine-wide objects after it without a prefix of the run (see RunObjects).
    const std::string serial = std::to_string(getpid());
    const std::string resource = "USB::0x5C1B::0x21::" + serial;
    const RunObjects objects(accessMutexName(kProduct, std::stoi(serial)));
    UsbfsTestbed testbed;
    transport::simulated::InstrumentConfig config;
    config.product = kProduct;
    config.serial = serial;
    config.bulkHeader = 8;
    config.registers[{kRegister, 0}].bytes = {1, 2, 3, 4};
    UsbfsEmulator& emulator =
        testbed.plug(std::make_shared<transport::simulated::Instrument>(std::move(config)), 2, 1);

    const std::filesystem::path folder = testbed.claimsFolder();
    auto library = startLibrary(folder);
    int32_t handle = 0;
    BareDevice bare;
    BareDevice bareWithThread;
    // The library has the device open around its own runs only, as every other way: a libusb
    // thread that waits for events of an open device spins on the emulation (the node always
    // polls ready), and would take the machine from the others' runs.
    auto openLibrary = [&] {
        return library->openDevice(resource.c_str(), &handle) == ZT_SUCCESS &&
               setAttribute(*library, handle, ZT_ATTR_READ_MODE, 1) == 0 &&
               setAttribute(*library, handle, ZT_ATTR_TIMEOUT, kTimeoutMs) == 0;
    };
    if (!openLibrary() || !bare.ok() || !bareWithThread.ok()) {
        std::fprintf(stderr, "the library or bare libusb could not open the emulated device\n");
        return {};
    }
    library->closeDevice(handle);
    const std::string registerId = std::to_string(kRegister);
    const std::string dataClass = std::to_string(kClass);
    ChildProcess pyusb(
        "pyusb",
        {"/usr/bin/python3", TARVEK_PYUSB_SCRIPT, std::to_string(kProduct), registerId, dataClass},
        {});
    // As a user's program: the libusb backend (no simulated bus), registry hives beside the
    // in-process library's.
    ChildProcess libraryChild(
        "the library in its own process", {TARVEK_LIBRARY_CHILD, resource, registerId, dataClass},
        {"TARVEK_SIMULATION", "TARVEK_MACHINE_REGISTRY=" + (folder / "machine.reg").string(),
         "TARVEK_USER_REGISTRY=" + (folder / "user.reg").string()});
    std::vector<uint8_t> value{1, 2, 3, 4};
    std::vector<uint8_t> small(kSmallData, 0x5A);
    std::vector<uint8_t> large(kLargeData, 0xA5);
    std::vector<uint8_t> reply(65535);
    struct Operation {
        const char* name;
        const char* childName;  // in the children's line protocol
        std::function<bool()> library;
        std::function<bool(BareDevice&)> bare;
    };
    const std::vector<Operation> operations{
        {"register write with completion", "write",
         [&] { return setRegister(*library, handle, kRegister, 0, value.data(), 4) == ZT_SUCCESS; },
         [&](BareDevice& b) { return b.control(0x40, value.data(), 4) && b.interrupt(); }},
        {"register read", "read",
         [&] { return getRegister(*library, handle, kRegister, 0, value.data(), 4) >= 0; },
         [&](BareDevice& b) { return b.control(0xC0, value.data(), 4) && b.interrupt(); }},
        {"event poll", "poll",
         [&] {
             int32_t eventId = 0;
             const ZtStatus status = handleEvent(*library, handle, &eventId, nullptr, nullptr);
             return status == ZT_SUCCESS || status == ZT_ERROR_QUEUE_EMPTY;
         },
         [&](BareDevice& b) { return b.interrupt(); }},
        {"64-byte bulk round trip", "small",
         [&] {
             return writeData(*library, handle, kClass, small.data(), kSmallData) == ZT_SUCCESS &&
                    readData(*library, handle, kClass, reply.data(), 65535) == kSmallData;
         },
         [&](BareDevice& b) { return b.bulkRoundTrip(kSmallData); }},
        {"60,000-byte bulk round trip", "large",
         [&] {
             return writeData(*library, handle, kClass, large.data(), kLargeData) == ZT_SUCCESS &&
                    readData(*library, handle, kClass, reply.data(), 65535) == kLargeData;
         },
         [&](BareDevice& b) { return b.bulkRoundTrip(kLargeData); }},
    };
    const int perBatch = iterations / kUsbRequestRounds;
    // Bare libusb: claimed around its runs, with its event thread if it has one.
    auto runBare = [&](BareDevice& device, bool eventThread,
                       const Operation& operation) -> std::optional<Measured> {
        if (!device.claim()) {
            return std::nullopt;
        }
        if (eventThread) {
            device.startEvents();
        }
        std::optional<Measured> run =
            runBatch(emulator, perBatch, [&] { return operation.bare(device); });
        device.stopEvents();
        device.release();
        return run;
    };
    // The library: opened, and its first use made (its halt clears), outside the counts.
    auto runLibrary = [&](const Operation& operation) -> std::optional<Measured> {
        if (!openLibrary()) {
            std::fprintf(stderr, "the library could not open the device again\n");
            return std::nullopt;
        }
        if (!operation.library()) {
            std::fprintf(stderr, "the library's first use failed\n");
            library->closeDevice(handle);
            return std::nullopt;
        }
        std::optional<Measured> run = runBatch(emulator, perBatch, operation.library);
        library->closeDevice(handle);
        return run;
    };
    // A child: claimed (pyusb) or opened (the library) around its runs. pyusb gets a bare
    // claim and release first, as it knows nothing of the gate; the library in its own process
    // makes its first use after the open outside the counts, as the in-process library.
    auto runChild = [&](ChildProcess& child, bool firstUse,
                        const Operation& operation) -> std::optional<Measured> {
        if (!firstUse) {
            if (!bare.claim()) {
                return std::nullopt;
            }
            bare.release();
        }
        const std::string name = operation.childName;
        if (!child.command("claim") || (firstUse && !child.command(name + " 1"))) {
            return std::nullopt;
        }
        const NodeActivity before = emulator.activity();
        const bool ran = child.command(name + " " + std::to_string(perBatch));
        const NodeActivity after = emulator.activity();
        const double us = child.lastValue() * perBatch;
        if (!child.command("release") || !ran) {
            return std::nullopt;
        }
        return countsBetween(before, after, perBatch, us);
    };
    // The machine is shared and its load drifts: the ways run in rounds of one batch each, in
    // an order that turns from round to round; each time is the median of its batches, each
    // ratio the median of the library's time over the other way's in the same round. Counts
    // do not drift; the last batch's stand.
    std::vector<RequestFigures> figures;
    for (const Operation& operation : operations) {
        // First use, outside the counts: the halt clears of a new connection, pyusb's look at
        // the configuration.
        if (!runBare(bare, false, operation) || !runBare(bareWithThread, true, operation)) {
            std::fprintf(stderr, "%s: a first use failed\n", operation.name);
            return {};
        }
        const bool withPyusb = pyusb.ok() && runChild(pyusb, false, operation).has_value();
        if (!libraryChild.ok()) {
            return {};
        }
        struct Way {
            const char* name;
            std::function<std::optional<Measured>()> run;
        };
        std::vector<Way> ways{
            {"library", [&] { return runLibrary(operation); }},
            {"library in its own process", [&] { return runChild(libraryChild, true, operation); }},
            {"bare libusb with an event thread",
             [&] { return runBare(bareWithThread, true, operation); }},
            {"bare libusb", [&] { return runBare(bare, false, operation); }},
        };
        if (withPyusb) {
            ways.push_back({"pyusb", [&] { return runChild(pyusb, false, operation); }});
        }
        std::vector<WayRuns> runs(5);
        for (std::size_t round = 0; round < kUsbRequestRounds; ++round) {
            for (std::size_t k = 0; k < ways.size(); ++k) {
                const std::size_t way = (round + k) % ways.size();
                const std::optional<Measured> run = ways[way].run();
                if (!run) {
                    std::fprintf(stderr, "%s: the %s failed in round %zu\n", operation.name,
                                 ways[way].name, round + 1);
                    return {};
                }
                runs[way].add(*run);
            }
        }
        // Each way's paired ratio is the library's over it: the in-process library's, and for
        // the library in its own process, its own.
        const std::vector<double>& libraryTimes = runs[0].times;
        const std::vector<double>& ownTimes = runs[1].times;
        figures.push_back(RequestFigures{
            operation.name, runs[0].figures(libraryTimes), runs[1].figures(libraryTimes),
            runs[2].figures(libraryTimes), runs[3].figures(libraryTimes),
            runs[4].figures(libraryTimes), runs[2].figures(ownTimes).libraryRatio,
            runs[4].figures(ownTimes).libraryRatio});
    }
    return figures;
}

bool reportUsbRequests(int iterations) {
    const std::vector<RequestFigures> rows = measureUsbRequests(iterations);
    if (rows.empty()) {
        std::printf("| USB requests | did not run (see the standard error) | | |\n");
        return false;
    }
    auto verdict = [](bool met) { return met ? "met" : "**missed**"; };
    for (const RequestFigures& r : rows) {
        const bool fewest =
            r.library.transactions <= r.bareEventThread.transactions + 1e-9 &&
            r.libraryOwnProcess.transactions <= r.bareEventThread.transactions + 1e-9;
        char pyusbRequests[32] = "did not run";
        if (r.pyusb.ran) {
            std::snprintf(pyusbRequests, sizeof pyusbRequests, "%.2f", r.pyusb.requests);
        }
        std::printf(
            "| %s: bus transactions per operation | library %.2f (own process %.2f), bare "
            "libusb %.2f (all usbfs requests: library %.2f, own process %.2f, bare libusb with "
            "an event thread %.2f, alone %.2f, pyusb %s) | the minimum (bare) | %s |\n",
            r.operation.c_str(), r.library.transactions, r.libraryOwnProcess.transactions,
            r.bareEventThread.transactions, r.library.requests, r.libraryOwnProcess.requests,
            r.bareEventThread.requests, r.bare.requests, pyusbRequests, verdict(fewest));
        // The goal is the library's in a process of its own, as users run it; the in-process
        // figures stay beside it for the CPU time of the calling thread.
        const double ratio = r.ownProcessRatio;
        const bool pyusbMet = !r.pyusb.ran || r.ownProcessPyusbRatio <= 1.0;
        char pyusbText[96] = "pyusb did not run";
        if (r.pyusb.ran) {
            std::snprintf(pyusbText, sizeof pyusbText,
                          "pyusb %.0f us (own process / pyusb %.2f, in-process %.2f)", r.pyusb.us,
                          r.ownProcessPyusbRatio, r.pyusb.libraryRatio);
        }
        std::printf(
            "| %s: time per operation | library in its own process %.0f us, in-process %.0f us; "
            "bare libusb with an event thread %.0f us (own process / it %.2f, in-process "
            "%.2f), alone %.0f us (in-process %.2f); %s; CPU of the calling thread: library "
            "in-process %.0f us, bare libusb alone %.0f us | library in its own process <= "
            "%.2f x bare with an event thread, <= pyusb | %s |\n",
            r.operation.c_str(), r.libraryOwnProcess.us, r.library.us, r.bareEventThread.us, ratio,
            r.bareEventThread.libraryRatio, r.bare.us, r.bare.libraryRatio, pyusbText,
            r.library.cpuUs, r.bare.cpuUs, kTimeRatioGoal,
            verdict(ratio <= kTimeRatioGoal && pyusbMet));
    }
    return true;
}

}  // namespace tarvek::bench
