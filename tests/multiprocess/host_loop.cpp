// One host process of the two-process tests and benchmarks: loads libTarvek64 on an emulated
// usbfs device or a simulated bus, opens one instrument and runs one role on it, reporting
// every call that did not end as it should. Started by the tests, never a test of its own.
//
//   tarvek_host_loop LIBRARY emulated CLAIMS_FOLDER SERIAL ROLE [SECONDS]
//   tarvek_host_loop LIBRARY shared UMOCKDEV_DIR SERIAL ROLE [SECONDS]
//   tarvek_host_loop LIBRARY simulated BUS_FILE SERIAL ROLE [SECONDS]
//
// "emulated": the helper emulates the instrument itself, on a usbfs testbed of its own whose
// interface claims collide with those of the other helpers of CLAIMS_FOLDER; its data (replies,
// registers) is its own. "shared": the helper emulates nothing; under umockdev's preload (linked
// in) its usbfs requests go through umockdev's socket to the testbed at UMOCKDEV_DIR, which the
// role "emulate" of another helper hosts, so that every helper of that testbed uses one
// instrument, one device node and one set of claims, as programs do on one real device.
//
// It prints "ready" once the session is open and starts its role when a byte arrives on
// standard input. Roles:
//   emulate      (only "emulated") hosts the emulated instrument for helpers "shared": prints
//                "umockdev-dir DIR" and "ready" without loading the library, serves their
//                requests until a byte arrives, then prints what the device node saw
//                ("node opens N claims N busy-claims N releases N") and ends
//   reader       loops a bulk round trip of its own, a read with nothing to read, an event poll
//                and a register read
//   writer       loops register writes and reads and commands, each with its completion, and
//                prints its longest call ("longest-call-ms MS"); no bulk writes, whose replies
//                nobody would read (on a shared instrument they would pile up for the reader)
//   wait-read    one read of SECONDS with nothing to read while a thread of its own, on a
//                session of its own, runs the writer's loop until the read ends; prints the
//                read's end ("wait-ended STATUS MS") and the thread's longest call and number of
//                calls
//   wait-poll    the same with one event poll (ZtHandleEvent) of SECONDS on a quiet interrupt
//                pipe in place of the read, to end with no event (on the emulated usbfs its
//                instrument sends nothing while nothing is pending; on the simulated bus the bus
//                file must say so)
//   await-reply  a read of SECONDS of its own class while a thread of its own, on a session of
//                its own, writes after 300 ms the block that the instrument loops back as the
//                awaited reply; the read must get the whole block. Prints as wait-read does
//   drop-reader  loops reads of class 0x77 (time-out 300 ms) for SECONDS, which nobody sends:
//                on a shared instrument it meets and drops the loop-back replies of a
//                bulk-writer; every read is to end at its time-out, within 150 ms after it;
//                prints its longest read ("longest-call-ms MS")
//   bulk-writer  loops writes of 16 bytes, class 0x66, one a millisecond, for SECONDS, each to
//                succeed within 200 ms; prints its longest write
//   round-trips:CLASS  loops for SECONDS a write of a block of class CLASS (a number, 0x...
//                allowed), numbered by its round, and a read of that class (time-out 2 s) that
//                must return that very block; another program doing the same with another class
//                meets these replies and must keep them for this one
// With a seventh argument "untimed", drop-reader and bulk-writer judge only each call's status
// and leave its length to the test (the usbfs emulation's own thread is slow under load).
//   share-writer loops register writes with their completion on two threads for SECONDS and
//                prints the longest time in which neither thread's write succeeded
//                ("longest-gap-ms MS", from the start to the end of the loop)
//   hold-read    one read of 2.5 s with nothing to read (holds the access mutex meanwhile while
//                no one else waits for it)
//   abandoned    expects one register read to report the abandoned access mutex, then normal
// Exit status 0 when every call ended as it should.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "library/transport/libusb/libusb_bus.h"
#include "tarvek/Tarvek.h"
#include "tests/libusb/usbfs_testbed.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarvek::transport::INSTRUMENT_VENDOR_ID;

constexpr uint16_t kProduct = 0x0021;
constexpr int32_t kRegister = 0x10;
constexpr int32_t kOwnClass = 7;
constexpr int32_t kQuietClass = 9;  // nobody ever sends a reply of this class
// The roles drop-reader and bulk-writer: the reader's class, which nobody sends, its time-out and
// how much later its reads may end; the writer's class and the bound on each of its writes.
// The bounds tell the faults apart on a loaded machine: a write that waits out a whole read
// takes 300 ms, and a read that starts its wait anew at each dropped packet runs to twice its
// time-out. The usual figures (a few ms) are measured in bench/ with the longest writer's wait.
constexpr int32_t kDropReaderClass = 0x77;
constexpr uint32_t kDropReaderTimeoutMs = 300;
constexpr double kDropReaderSlackMs = 150;
constexpr int32_t kBulkWriterClass = 0x66;
constexpr double kBulkWriteBoundMs = 200;
// Set by the argument "untimed": the lengths of those calls are not judged here.
bool untimedCalls = false;
constexpr uint32_t kAccessWaitMs = 1000;
// The role round-trips: the time-out of its reads, far above a reply's time on a loaded machine.
constexpr uint32_t kRoundTripTimeoutMs = 2000;
// The role await-reply writes this block after this pause, when its read is waiting.
constexpr uint8_t kReplyBlock[64] = {0x5A, 0xA5, 1, 2, 3, 4};
constexpr auto kReplyDelay = std::chrono::milliseconds(300);

struct Exports {
    decltype(&ZtOpenDevice) openDevice;
    decltype(&ZtSetAttribute) setAttribute;
    decltype(&ZtSetRegister) setRegister;
    decltype(&ZtGetRegister) getRegister;
    decltype(&ZtSendCommand) sendCommand;
    decltype(&ZtWriteData) writeData;
    decltype(&ZtReadData) readData;
    decltype(&ZtHandleEvent) handleEvent;
};

template <typename Function>
Function* symbol(void* library, const char* name) {
    return reinterpret_cast<Function*>(dlsym(library, name));
}

// The library works at load, inside dlopen, which holds the loader's lock; umockdev's thread
// resolves its own symbols on first use and would wait for that lock. One round of every
// kind of request first lets it resolve them.
void warmUpEmulation() {
    auto bus = tarvek::transport::libusb::createLibusbBus();
    auto list = bus->buildDeviceInterfaceList();
    auto device = bus->createDevice();
    for (std::size_t n = 0; list && n < list->size(); ++n) {
        std::array<uint8_t, tarvek::transport::DEVICE_DESCRIPTOR_SIZE> descriptor{};
        if (device->open(static_cast<int>(n), list.get()) == 0 &&
            device->readDeviceDescriptor(descriptor) == 0) {
            uint8_t buffer[64];
            uint32_t size = sizeof buffer;
            (void)device->readStringDescriptor(0, 0, buffer, size);
            std::unique_ptr<tarvek::transport::PipeBinding> binding;
            if (device->bindPipe(tarvek::transport::INTERRUPT_IN_ENDPOINT, binding) == 0) {
                size = sizeof buffer;
                (void)binding->pipeRead(buffer, size, 100);
            }
        }
        device->close();
    }
}

class Role {
  public:
    Role(const Exports& zt, int32_t handle) : zt_(zt), handle_(handle) {}

    // Checks one call's result; `what` names it in the report.
    void expect(bool ok, const char* what, ZtStatus status) {
        ++calls_;
        if (!ok) {
            ++failures_;
            if (failures_ <= 5) {
                std::printf("failed: %s -> 0x%08X\n", what, static_cast<unsigned>(status));
            }
        }
    }

    void readerRound() {
        const uint8_t block[64] = {1, 2, 3};
        ZtStatus status = zt_.writeData(handle_, kOwnClass, block, sizeof block);
        expect(status == ZT_SUCCESS, "ZtWriteData (own block)", status);
        uint8_t back[128];
        status = zt_.readData(handle_, kOwnClass, back, sizeof back);
        expect(status == static_cast<ZtStatus>(sizeof block), "ZtReadData (own block)", status);
        // A read with nothing to read ends at its own time-out (the session's, well below the
        // access wait); only a barrier time-out takes the whole access wait.
        const auto start = Clock::now();
        status = zt_.readData(handle_, kQuietClass, back, sizeof back);
        const bool ownTimeout = status == ZT_ERROR_TIMEOUT &&
                                Clock::now() - start < std::chrono::milliseconds(kAccessWaitMs);
        expect(ownTimeout, "ZtReadData (nothing to read)", status);
        int32_t eventId = 0;
        status = zt_.handleEvent(handle_, &eventId, nullptr, nullptr);
        expect(status == ZT_SUCCESS || status == ZT_ERROR_QUEUE_EMPTY, "ZtHandleEvent", status);
        uint8_t value[4];
        status = zt_.getRegister(handle_, kRegister, 0, value, sizeof value);
        expect(status >= 0, "ZtGetRegister", status);
    }

    void writerRound() {
        const uint8_t value[2] = {1, 2};
        ZtStatus status = timed([&] { return zt_.setRegister(handle_, kRegister, 0, value, 2); });
        expect(status == ZT_SUCCESS, "ZtSetRegister", status);
        uint8_t back[4];
        status = timed([&] { return zt_.getRegister(handle_, kRegister, 0, back, sizeof back); });
        expect(status >= 0, "ZtGetRegister", status);
        status = timed([&] { return zt_.sendCommand(handle_, 0x20); });
        expect(status == ZT_SUCCESS, "ZtSendCommand", status);
    }

    // Writes the block that the instrument loops back as the awaited reply.
    void sendReply() {
        const ZtStatus status = timed(
            [&] { return zt_.writeData(handle_, kOwnClass, kReplyBlock, sizeof kReplyBlock); });
        expect(status == ZT_SUCCESS, "ZtWriteData (the reply)", status);
    }

    // A read of a class that nobody sends, among replies of other classes: ends at its own
    // time-out, not later.
    void dropReaderRound() {
        uint8_t back[64];
        double tookMs = 0;
        const ZtStatus status = timed(
            [&] { return zt_.readData(handle_, kDropReaderClass, back, sizeof back); }, tookMs);
        expect(status == ZT_ERROR_TIMEOUT &&
                   (untimedCalls || tookMs <= kDropReaderTimeoutMs + kDropReaderSlackMs),
               "ZtReadData (nothing of its class, ends at its time-out)", status);
    }

    // A bulk write beside a reader: succeeds, and soon. One a millisecond, as a program that
    // sends commands does: a writer that floods the instrument faster than the reader drops
    // its replies fills it at last (1 MiB on the simulated bus), and then its writes wait out
    // their time-out, as a real instrument's would; that is not the fault looked for here.
    void bulkWriterRound() {
        const uint8_t block[16] = {0x66};
        double tookMs = 0;
        const ZtStatus status = timed(
            [&] { return zt_.writeData(handle_, kBulkWriterClass, block, sizeof block); }, tookMs);
        expect(status == ZT_SUCCESS && (untimedCalls || tookMs <= kBulkWriteBoundMs),
               "ZtWriteData (within 200 ms)", status);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // A block of this program's class, and its reply read back: the very block.
    void roundTrip(int32_t classId, int round) {
        char block[64] = {};
        std::snprintf(block, sizeof block, "class 0x%X round %d of %d",
                      static_cast<unsigned>(classId), round, static_cast<int>(getpid()));
        ZtStatus status = zt_.writeData(handle_, classId, block, sizeof block);
        expect(status == ZT_SUCCESS, "ZtWriteData (request)", status);
        char back[128] = {};
        status = zt_.readData(handle_, classId, back, sizeof back);
        expect(status == static_cast<ZtStatus>(sizeof block) &&
                   std::memcmp(back, block, sizeof block) == 0,
               "ZtReadData (the reply of its own request)", status);
    }

    // A read of a class that nobody sends: ends at the session's time-out.
    ZtStatus quietRead() {
        uint8_t back[16];
        const ZtStatus status = zt_.readData(handle_, kQuietClass, back, sizeof back);
        expect(status == ZT_ERROR_TIMEOUT, "ZtReadData (nothing to read)", status);
        return status;
    }

    // An event poll on an instrument that sends nothing: ends at the session's time-out
    // without an event.
    ZtStatus quietPoll() {
        int32_t eventId = 0;
        const ZtStatus status = zt_.handleEvent(handle_, &eventId, nullptr, nullptr);
        expect(status == ZT_ERROR_QUEUE_EMPTY, "ZtHandleEvent (nothing pending)", status);
        return status;
    }

    int failures() const { return failures_; }
    int calls() const { return calls_; }
    double longestCallMs() const { return longestCallMs_; }

  private:
    // Runs one call and keeps the longest time any took.
    template <typename Call>
    ZtStatus timed(Call call) {
        double tookMs = 0;
        return timed(call, tookMs);
    }
    template <typename Call>
    ZtStatus timed(Call call, double& tookMs) {
        const auto start = Clock::now();
        const ZtStatus status = call();
        tookMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        longestCallMs_ = std::max(longestCallMs_, tookMs);
        return status;
    }

    const Exports& zt_;
    int32_t handle_;
    int calls_ = 0;
    int failures_ = 0;
    double longestCallMs_ = 0;
};

// What runs on a thread and a session of its own beside a waiting call, until that call has
// ended.
using Beside = std::function<void(Role& beside, const std::atomic<bool>& waitEnded)>;

void writeUntilTheWaitEnds(Role& beside, const std::atomic<bool>& waitEnded) {
    while (!waitEnded) {
        beside.writerRound();
    }
}

// The roles wait-read, wait-poll and await-reply: `wait` on `handle`, whose time-out is
// `seconds`, judging its own result, with `beside` on a thread beside it. Prints the wait's
// end ("wait-ended STATUS MS"), for the test to judge its length, and the thread's longest
// call and number of calls.
int waitBesideThread(const Exports& zt, int32_t handle, const std::string& resource, double seconds,
                     const std::function<ZtStatus(Role& waiter)>& wait, const Beside& beside) {
    Role waiter(zt, handle);
    int32_t besideHandle = 0;
    const ZtStatus opened = zt.openDevice(resource.c_str(), &besideHandle);
    waiter.expect(opened == ZT_SUCCESS, "ZtOpenDevice (thread beside)", opened);
    Role besideRole(zt, besideHandle);
    std::atomic<bool> waitEnded{false};
    zt.setAttribute(handle, ZT_ATTR_TIMEOUT, static_cast<int32_t>(seconds * 1000));
    std::printf("waiting\n");
    std::fflush(stdout);
    std::thread thread([&] { beside(besideRole, waitEnded); });
    const auto start = Clock::now();
    const ZtStatus status = wait(waiter);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    waitEnded = true;
    thread.join();
    std::printf("wait-ended 0x%08X %lld\n", static_cast<unsigned>(status),
                static_cast<long long>(tookMs));
    std::printf("longest-call-ms %.1f\n", besideRole.longestCallMs());
    const int failures = waiter.failures() + besideRole.failures();
    std::printf("calls %d failures %d\n", besideRole.calls(), failures);
    return failures == 0 ? 0 : 1;
}

// The role share-writer: two threads loop register writes on `handle` for `seconds`.
int shareWriter(const Exports& zt, int32_t handle, double seconds) {
    constexpr int kThreads = 2;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::atomic<Clock::rep> lastSuccess{start.time_since_epoch().count()};
    std::atomic<Clock::rep> longestGap{0};
    // A gap ends at `now`; the longest one is kept.
    const auto gapEndsAt = [&](Clock::time_point now) {
        const Clock::rep gap =
            now.time_since_epoch().count() - lastSuccess.exchange(now.time_since_epoch().count());
        Clock::rep longest = longestGap.load();
        while (gap > longest && !longestGap.compare_exchange_weak(longest, gap)) {
        }
    };
    std::vector<Role> roles(kThreads, Role(zt, handle));
    std::vector<std::thread> threads;
    for (Role& role : roles) {
        threads.emplace_back([&] {
            const uint8_t value[2] = {3, 4};
            for (auto now = Clock::now(); now < end; now = Clock::now()) {
                const ZtStatus status = zt.setRegister(handle, kRegister, 0, value, 2);
                role.expect(status == ZT_SUCCESS, "ZtSetRegister", status);
                if (status == ZT_SUCCESS) {
                    gapEndsAt(Clock::now());
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    gapEndsAt(Clock::now());
    int calls = 0;
    int failures = 0;
    for (const Role& role : roles) {
        calls += role.calls();
        failures += role.failures();
    }
    std::printf(
        "longest-gap-ms %.1f\n",
        std::chrono::duration<double, std::milli>(Clock::duration(longestGap.load())).count());
    std::printf("calls %d failures %d\n", calls, failures);
    return failures == 0 ? 0 : 1;
}

int run(const Exports& zt, int32_t handle, const std::string& resource, const std::string& role,
        double seconds) {
    if (role == "share-writer") {
        return shareWriter(zt, handle, seconds);
    }
    if (role == "wait-read") {
        return waitBesideThread(
            zt, handle, resource, seconds, [](Role& waiter) { return waiter.quietRead(); },
            writeUntilTheWaitEnds);
    }
    if (role == "wait-poll") {
        return waitBesideThread(
            zt, handle, resource, seconds, [](Role& waiter) { return waiter.quietPoll(); },
            writeUntilTheWaitEnds);
    }
    if (role == "await-reply") {
        return waitBesideThread(
            zt, handle, resource, seconds,
            [&](Role& waiter) {
                uint8_t back[128];
                const ZtStatus status = zt.readData(handle, kOwnClass, back, sizeof back);
                const bool whole = status == static_cast<ZtStatus>(sizeof kReplyBlock) &&
                                   std::memcmp(back, kReplyBlock, sizeof kReplyBlock) == 0;
                waiter.expect(whole, "ZtReadData (awaited reply)", status);
                return status;
            },
            [](Role& beside, const std::atomic<bool>&) {
                std::this_thread::sleep_for(kReplyDelay);
                beside.sendReply();
            });
    }
    Role loop(zt, handle);
    if (role.starts_with("round-trips:")) {
        const auto classId = static_cast<int32_t>(std::strtol(role.c_str() + 12, nullptr, 0));
        zt.setAttribute(handle, ZT_ATTR_TIMEOUT, static_cast<int32_t>(kRoundTripTimeoutMs));
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        for (int round = 0; Clock::now() < end; ++round) {
            loop.roundTrip(classId, round);
        }
    } else if (role == "hold-read") {
        zt.setAttribute(handle, ZT_ATTR_TIMEOUT, 2500);
        std::printf("holding\n");
        std::fflush(stdout);
        (void)loop.quietRead();
    } else if (role == "abandoned") {
        uint8_t value[4];
        ZtStatus status = zt.getRegister(handle, kRegister, 0, value, sizeof value);
        loop.expect(status == ZT_ERROR_SYSTEM_ERROR, "ZtGetRegister (abandoned)", status);
        status = zt.getRegister(handle, kRegister, 0, value, sizeof value);
        loop.expect(status >= 0, "ZtGetRegister (after)", status);
    } else if (role == "reader" || role == "writer" || role == "drop-reader" ||
               role == "bulk-writer") {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        if (role == "reader") {
            zt.setAttribute(handle, ZT_ATTR_TIMEOUT, 100);
        } else if (role == "drop-reader") {
            zt.setAttribute(handle, ZT_ATTR_TIMEOUT, static_cast<int32_t>(kDropReaderTimeoutMs));
        }
        void (Role::*round)() = &Role::bulkWriterRound;
        if (role == "reader") {
            round = &Role::readerRound;
        } else if (role == "writer") {
            round = &Role::writerRound;
        } else if (role == "drop-reader") {
            round = &Role::dropReaderRound;
        }
        while (Clock::now() < end) {
            (loop.*round)();
        }
    } else {
        std::printf("failed: no role %s\n", role.c_str());
        return 2;
    }
    if (role == "writer" || role == "drop-reader" || role == "bulk-writer") {
        std::printf("longest-call-ms %.1f\n", loop.longestCallMs());
    }
    std::printf("calls %d failures %d\n", loop.calls(), loop.failures());
    return loop.failures() == 0 ? 0 : 1;
}

// The role emulate: serves the emulated instrument of this process's testbed to the helpers
// "shared" until a byte arrives, then reports what its device node saw.
int hostEmulation(const tarvek::transport::libusb::testing::UsbfsEmulator& emulator) {
    const char* folder = std::getenv("UMOCKDEV_DIR");  // set by the testbed
    std::printf("umockdev-dir %s\nready\n", folder != nullptr ? folder : "");
    std::fflush(stdout);
    char stop = 0;
    const bool stopped = read(STDIN_FILENO, &stop, 1) == 1;
    const tarvek::transport::libusb::testing::NodeActivity seen = emulator.activity();
    std::printf("node opens %d claims %d busy-claims %d releases %d\n", seen.opens, seen.claims,
                seen.busyClaims, seen.releases);
    return stopped ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(
            stderr,
            "usage: %s LIBRARY emulated|shared|simulated CLAIMS_FOLDER|UMOCKDEV_DIR|BUS_FILE "
            "SERIAL ROLE [SECONDS]\n",
            argv[0]);
        return 2;
    }
    const std::string library = argv[1];
    const bool emulated = std::strcmp(argv[2], "emulated") == 0;
    const bool shared = std::strcmp(argv[2], "shared") == 0;
    const std::string where = argv[3];
    const std::string serial = argv[4];
    const std::string role = argv[5];
    const double seconds = argc > 6 ? std::atof(argv[6]) : 2.0;
    untimedCalls = argc > 7 && std::strcmp(argv[7], "untimed") == 0;

    std::unique_ptr<tarvek::transport::libusb::testing::UsbfsTestbed> testbed;
    if (shared) {
        // The preload looks the testbed up at each request on /dev and /sys.
        ::unsetenv("TARVEK_SIMULATION");
        ::setenv("UMOCKDEV_DIR", where.c_str(), 1);
    } else if (emulated) {
        ::unsetenv("TARVEK_SIMULATION");
        testbed = std::make_unique<tarvek::transport::libusb::testing::UsbfsTestbed>(where);
        tarvek::transport::simulated::InstrumentConfig config;
        config.vendor = INSTRUMENT_VENDOR_ID;
        config.product = kProduct;
        config.serial = serial;
        if (role == "wait-poll") {
            config.interruptIdle = tarvek::transport::simulated::InterruptIdle::Timeout;
        }
        auto instrument = std::make_shared<tarvek::transport::simulated::Instrument>(config);
        uint8_t value[2] = {1, 2};
        (void)instrument->control({0x40, 0x35, kRegister, 0, 2}, value);
        tarvek::transport::libusb::testing::UsbfsEmulator& emulator =
            testbed->plug(instrument, 3, 2);
        if (role == "emulate") {
            return hostEmulation(emulator);
        }
        warmUpEmulation();
    } else {
        ::setenv("TARVEK_SIMULATION", where.c_str(), 1);
    }
    void* loaded = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
        std::printf("failed: dlopen %s\n", dlerror());
        return 1;
    }
    const Exports zt{
        symbol<ZtStatus(const char*, int32_t*)>(loaded, "ZtOpenDevice"),
        symbol<ZtStatus(int32_t, int32_t, int32_t)>(loaded, "ZtSetAttribute"),
        symbol<ZtStatus(int32_t, int32_t, int32_t, const void*, int32_t)>(loaded, "ZtSetRegister"),
        symbol<ZtStatus(int32_t, int32_t, int32_t, void*, int32_t)>(loaded, "ZtGetRegister"),
        symbol<ZtStatus(int32_t, int32_t)>(loaded, "ZtSendCommand"),
        symbol<ZtStatus(int32_t, int32_t, const void*, int32_t)>(loaded, "ZtWriteData"),
        symbol<ZtStatus(int32_t, int32_t, void*, int32_t)>(loaded, "ZtReadData"),
        symbol<ZtStatus(int32_t, int32_t*, int32_t*, int32_t*)>(loaded, "ZtHandleEvent")};
    const std::string resource = "USB::0x5C1B::0x21::" + serial;
    int32_t handle = 0;
    const ZtStatus opened = zt.openDevice(resource.c_str(), &handle);
    if (opened != ZT_SUCCESS) {
        std::printf("failed: ZtOpenDevice %s -> 0x%08X\n", resource.c_str(),
                    static_cast<unsigned>(opened));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char go = 0;
    if (read(STDIN_FILENO, &go, 1) != 1) {
        return 1;
    }
    const int status = run(zt, handle, resource, role, seconds);
    std::fflush(stdout);
    // The library goes before the emulation that it uses.
    dlclose(loaded);
    testbed.reset();
    return status;
}
