// Two host processes on one instrument, through the exports of the loaded library, on the
// emulated usbfs bus (claims shared as on one real device; where bulk replies or a killed
// holder's claim matter, one emulated instrument that all programs reach, see
// shareOneEmulatedInstrument) and on the simulated bus. Catches
// a process that loops operations locking the other out at the access barrier (barrier
// time-outs), transfers failing on an interface claim held by the other process, a read or
// event poll that keeps the instrument from the other threads and processes for its whole wait
// (their calls, even the write of the awaited reply, then fail at the access wait), and an
// abandoned access mutex not reported, or reported more than once.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "library/transactions/reply_mailbox.h"
#include "platform/named_mutex.h"
#include "simulation/bus_file_identity.h"
#include "tarvek/Tarvek.h"
#include "tests/transport/simulated_bus_cleanup.h"

namespace {

enum class BusKind { Emulated, Simulated };

void PrintTo(BusKind kind, std::ostream* out) {
    *out << (kind == BusKind::Emulated ? "emulated usbfs" : "simulated bus");
}

// A bound on every wait for a helper, so that a fault fails the test instead of hanging it.
constexpr int kPatienceMs = 20000;

// The time-out of the waiting read or poll (the helper's roles take it in seconds), the access
// wait after which a call that never got the instrument ends with ZT_ERROR_TIMEOUT, how much
// sooner than its time-out a wait may seem to end (its timers round to milliseconds), and the
// bound on a writer's call beside a waiting call: well below the access wait, far above a
// call's own few milliseconds.
constexpr long long kWaitingCallMs = 3000;
constexpr long long kAccessWaitMs = 1000;
constexpr long long kClockSlackMs = 10;
constexpr double kWriterCallBoundMs = 500;

// The text after the first `key` in a helper's output (empty when it is not there).
const char* after(const std::string& output, const std::string& key) {
    const std::size_t at = output.find(key);
    return at == std::string::npos ? "" : output.c_str() + at + key.size();
}

// A scratch folder of the test's own: the simulated bus file, the emulations' claims and
// umockdev's folders of the helpers (their TMPDIR), removed at the end.
class Scratch {
  public:
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvek-two-hosts-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// One helper process: tarvek_host_loop with its standard input and output on pipes.
class Host {
  public:
    Host(const std::vector<std::string>& arguments, const std::string& tmpdir) {
        int in[2];
        int out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            ::setenv("TMPDIR", tmpdir.c_str(), 1);
            ::setenv("TARVEK_MACHINE_REGISTRY", (tmpdir + "/machine.reg").c_str(), 1);
            ::setenv("TARVEK_USER_REGISTRY", (tmpdir + "/user.reg").c_str(), 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(TARVEK_HOST_LOOP));
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(TARVEK_HOST_LOOP, argv.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Host() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        ::close(input_);
        ::close(output_);
    }

    // Reads the helper's output until it holds `line`; false after the patience ran out or at
    // the helper's end.
    bool awaitLine(const std::string& line) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (seen_.find(line + "\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char chunk[512];
            const ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            seen_.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
    void go() {
        const char byte = 'g';
        EXPECT_EQ(write(input_, &byte, 1), 1);
    }
    void killNow() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        ended_ = true;
    }
    // The exit status, after reading the rest of the output; -1 when it did not end in time.
    int finish() {
        (void)awaitLine("\x01never");  // drains the output up to the helper's end
        int status = 0;
        ended_ = waitpid(pid_, &status, 0) == pid_;
        return ended_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return seen_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool ended_ = false;
    std::string seen_;
};

class TwoHostsTest : public ::testing::TestWithParam<BusKind> {
  protected:
    // The instruments of the simulated bus files keep their state machine-wide, and a holder
    // killed on purpose leaves its mutex abandoned.
    void TearDown() override {
        for (const char* name : {"bus.yaml", "other-bus.yaml"}) {
            tarvek::testing::removeSimulatedBusObjects(scratch_.path() + "/" + name);
        }
        // On the emulated usbfs the mailbox of a helper killed on purpose has the real bus's
        // name, made unique by the test's serial.
        if (GetParam() == BusKind::Emulated) {
            const std::string mailbox = tarvek::platform::sharedObjectName(
                tarvek::kReplyMailboxObjectPrefix, accessMutexName());
            shm_unlink(mailbox.c_str());
        }
    }

    // Arguments of a helper on this test's bus; the instrument's serial is the test's own so
    // that parallel runs never share an access mutex. On the emulated usbfs each helper
    // emulates an instrument of its own, whose claims collide with the others' through the
    // scratch folder, unless the case shares one emulated instrument.
    std::vector<std::string> hostArguments(const std::string& role, const char* seconds = "2") {
        const bool emulated = GetParam() == BusKind::Emulated;
        if (emulated && !umockdevDir_.empty()) {
            return {TARVEK64_PATH, "shared", umockdevDir_, serial_, role, seconds};
        }
        return {TARVEK64_PATH,
                emulated ? "emulated" : "simulated",
                emulated ? scratch_.path() : busFile(),
                serial_,
                role,
                seconds};
    }

    // On the emulated usbfs, the helpers started after this share one emulated instrument, as
    // programs share one real device: a helper of its own (role "emulate") hosts the umockdev
    // testbed and the instrument, and the helpers run under umockdev's preload with that
    // testbed's folder, their usbfs requests reaching its device node through umockdev's
    // socket. So one program's bulk IN transfers can take the replies to the other's requests,
    // and their claims of the interface meet on one device node. Nothing to do on the
    // simulated bus, whose instrument every process of the bus file shares.
    void shareOneEmulatedInstrument() {
        if (GetParam() != BusKind::Emulated) {
            return;
        }
        emulator_ = std::make_unique<Host>(hostArguments("emulate"), scratch_.path());
        ASSERT_TRUE(emulator_->awaitLine("ready")) << emulator_->output();
        char folder[4096] = {};
        ASSERT_EQ(std::sscanf(after(emulator_->output(), "umockdev-dir "), "%4095s", folder), 1)
            << emulator_->output();
        umockdevDir_ = folder;
    }

    // After the helpers of a shared emulated instrument have ended: each of the `programs`
    // opened its one device node, and (where the case makes them surely meet) their claims
    // collided there as on one real device (a claim refused while another program held the
    // interface, so that the claim hand-over between them was exercised), with every call of
    // theirs succeeding all the same.
    enum class ClaimsMet { Surely, Maybe };
    void expectTheInstrumentWasShared(int programs, ClaimsMet claimsMet = ClaimsMet::Surely) {
        if (!emulator_) {
            return;
        }
        emulator_->go();
        EXPECT_EQ(emulator_->finish(), 0) << emulator_->output();
        int opens = 0;
        int claims = 0;
        int busyClaims = 0;
        int releases = 0;
        ASSERT_EQ(std::sscanf(after(emulator_->output(), "node opens "),
                              "%d claims %d busy-claims %d releases %d", &opens, &claims,
                              &busyClaims, &releases),
                  4)
            << emulator_->output();
        EXPECT_GE(opens, programs) << "a program did not reach the shared instrument";
        if (claimsMet == ClaimsMet::Surely) {
            EXPECT_GT(busyClaims, 0) << "the programs' claims never met on the shared instrument";
        }
        EXPECT_GT(claims, busyClaims) << "no claim was ever granted";
        std::printf("shared instrument: %d opens, %d claims, %d refused, %d releases\n", opens,
                    claims, busyClaims, releases);
    }
    std::string busFile(const std::string& name = "bus.yaml") {
        const std::string path = scratch_.path() + "/" + name;
        std::ofstream(path) << "instruments:\n  - product: 0x0021\n    serial: \"" << serial_
                            << "\"\n    registers:\n      \"0x0010\": [1, 2]\n"
                            << instrumentExtras_;
        return path;
    }

    // The instrument's access mutex: product id in hex, serial in ten digits, after the bus
    // file's own prefix on the simulated bus.
    std::string accessMutexName() {
        char name[32];
        std::snprintf(name, sizeof name, "21%010d", std::atoi(serial_.c_str()));
        return GetParam() == BusKind::Emulated
                   ? std::string(name)
                   : tarvek::transport::simulated::namedMutexPrefix(busFile()) + name;
    }
    static bool heldByAnother(const std::string& name) {
        for (int i = 0; i < kPatienceMs; i += 5) {
            for (const auto& state : tarvek::platform::inspectNamedMutexes(name)) {
                if (state.name == name &&
                    state.condition == tarvek::platform::NamedMutexCondition::Held) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Runs the helper's `role`, wait-read or wait-poll, beside a writer process and checks both;
    // the waiting call is to end as with nothing to wait for, with `quietEnd`.
    void expectWaitingCallGivesWay(const char* role, ZtStatus quietEnd) {
        const std::string waitSeconds = std::to_string(kWaitingCallMs / 1000);
        Host waiter(hostArguments(role, waitSeconds.c_str()), scratch_.path());
        Host writer(hostArguments("writer", "2.5"), scratch_.path());
        ASSERT_TRUE(waiter.awaitLine("ready")) << waiter.output();
        ASSERT_TRUE(writer.awaitLine("ready")) << writer.output();
        waiter.go();
        ASSERT_TRUE(waiter.awaitLine("waiting")) << waiter.output();
        writer.go();
        EXPECT_EQ(writer.finish(), 0) << writer.output();
        EXPECT_EQ(waiter.finish(), 0) << waiter.output();

        unsigned waitStatus = 0;
        long long waitMs = 0;
        ASSERT_EQ(
            std::sscanf(after(waiter.output(), "wait-ended "), "%x %lld", &waitStatus, &waitMs), 2)
            << waiter.output();
        EXPECT_EQ(static_cast<ZtStatus>(waitStatus), quietEnd);
        EXPECT_GE(waitMs, kWaitingCallMs - kClockSlackMs) << "the wait ended before its time-out";
        EXPECT_LT(waitMs, kWaitingCallMs + kAccessWaitMs) << "the wait outlasted its time-out";
        for (const Host* host : {&waiter, &writer}) {
            double longestMs = 0;
            int calls = 0;
            ASSERT_EQ(std::sscanf(after(host->output(), "longest-call-ms "), "%lf", &longestMs), 1)
                << host->output();
            ASSERT_EQ(std::sscanf(after(host->output(), "calls "), "%d", &calls), 1);
            EXPECT_GT(calls, 1) << host->output();
            EXPECT_LT(longestMs, kWriterCallBoundMs) << host->output();
        }
    }

    Scratch scratch_;
    std::unique_ptr<Host> emulator_;  // the host of a shared emulated instrument
    std::string umockdevDir_;         // its testbed's folder
    std::string instrumentExtras_;    // more keys of the instrument's entry in the bus file
    std::string serial_ = std::to_string(600000 + getpid() % 300000);
};

std::string busName(const ::testing::TestParamInfo<BusKind>& info) {
    return info.param == BusKind::Emulated ? "EmulatedUsbfs" : "SimulatedBus";
}

// A program that loops bulk reads beside another that loops register writes and commands:
// every call of both succeeds, each completion reaching its own transaction. Bulk replies
// between programs are the subject of the cases on replies below. (The emulated usbfs gives
// each helper an instrument of its own here: the register traffic alone already meets at the
// shared claims folder.)
TEST_P(TwoHostsTest, ReaderAndWriterOnOneInstrumentSucceedInEveryCall) {
    Host reader(hostArguments("reader"), scratch_.path());
    Host writer(hostArguments("writer"), scratch_.path());
    ASSERT_TRUE(reader.awaitLine("ready")) << reader.output();
    ASSERT_TRUE(writer.awaitLine("ready")) << writer.output();
    reader.go();
    writer.go();
    EXPECT_EQ(reader.finish(), 0) << reader.output();
    EXPECT_EQ(writer.finish(), 0) << writer.output();
    EXPECT_NE(reader.output().find("calls "), std::string::npos);
    std::printf("reader: %swriter: %s",
                reader.output().substr(reader.output().find("calls ")).c_str(),
                writer.output().substr(writer.output().find("calls ")).c_str());
}

// A transfer that only waits for the instrument gives way to the others: while a read waits
// 3 s for a reply that never comes, or an event poll for an event that never comes, a writer
// thread of its own process and a writer process make register and command calls on the same
// instrument, and each of them ends well below the access wait (a transfer that held the
// access mutex or the interface claim for its whole time-out would make them fail with
// ZT_ERROR_TIMEOUT after 1000 ms). The waiting call still ends at its own time-out, neither
// earlier nor with another error.
TEST_P(TwoHostsTest, WaitingReaderGivesWayToWritersOfItsOwnAndAnotherProcess) {
    expectWaitingCallGivesWay("wait-read", ZT_ERROR_TIMEOUT);
}

TEST_P(TwoHostsTest, WaitingEventPollGivesWayToWritersOfItsOwnAndAnotherProcess) {
    instrumentExtras_ = "    interrupt_idle: timeout\n";
    expectWaitingCallGivesWay("wait-poll", ZT_ERROR_QUEUE_EMPTY);  // a quiet poll, no event
}

// The write that produces the awaited reply gets through while the read waits, and the reply
// that arrives reaches the read whole, long before the read's time-out. A read that held the
// instrument for its whole wait would make the write fail after the 1000 ms access wait and
// itself end with ZT_ERROR_TIMEOUT.
TEST_P(TwoHostsTest, TheWriteOfAnAwaitedReplyGetsThroughAndTheReplyReachesTheRead) {
    const std::string waitSeconds = std::to_string(kWaitingCallMs / 1000);
    Host waiter(hostArguments("await-reply", waitSeconds.c_str()), scratch_.path());
    ASSERT_TRUE(waiter.awaitLine("ready")) << waiter.output();
    waiter.go();
    EXPECT_EQ(waiter.finish(), 0) << waiter.output();  // the whole block came back
    unsigned waitStatus = 0;
    long long waitMs = 0;
    double longestMs = 0;
    ASSERT_EQ(std::sscanf(after(waiter.output(), "wait-ended "), "%x %lld", &waitStatus, &waitMs),
              2)
        << waiter.output();
    ASSERT_EQ(std::sscanf(after(waiter.output(), "longest-call-ms "), "%lf", &longestMs), 1);
    EXPECT_EQ(static_cast<ZtStatus>(waitStatus), 64) << waiter.output();
    EXPECT_LT(waitMs, kWaitingCallMs - kAccessWaitMs) << "the reply came late or not at all";
    EXPECT_LT(longestMs, kWriterCallBoundMs) << waiter.output();
}

// A process loops reads of a class that nobody sends while another loops bulk writes, whose
// loop-back replies (of another class) the reader meets and drops, on one shared instrument
// (on the emulated usbfs, one emulated instrument that both programs reach). Every write
// succeeds, and every read ends at its time-out of 300 ms. On the simulated bus the helpers
// check each call's length too: every write within 200 ms, every read within 150 ms after its
// time-out (host_loop.cpp says why these bounds). The usbfs emulation serves the device on a
// thread of the emulating helper that a loaded machine holds up for 100 ms and more, so there
// the test checks only the bounds that tell a write failed behind the reader: writes below the
// access wait, reads below their time-out and the access wait. A reader that gave the
// instrument up only while nothing came took it back at once after every packet it dropped:
// the writes failed after their time-out, and each dropped packet began a new full wait of the
// read.
TEST_P(TwoHostsTest, BulkWriterNeverFailsBehindAReaderThatDropsItsReplies) {
    const bool emulated = GetParam() == BusKind::Emulated;
    ASSERT_NO_FATAL_FAILURE(shareOneEmulatedInstrument());
    std::vector<std::string> readerArguments = hostArguments("drop-reader", "3");
    std::vector<std::string> writerArguments = hostArguments("bulk-writer", "3");
    if (emulated) {
        readerArguments.push_back("untimed");
        writerArguments.push_back("untimed");
    }
    Host reader(readerArguments, scratch_.path());
    Host writer(writerArguments, scratch_.path());
    ASSERT_TRUE(reader.awaitLine("ready")) << reader.output();
    ASSERT_TRUE(writer.awaitLine("ready")) << writer.output();
    reader.go();
    writer.go();
    EXPECT_EQ(writer.finish(), 0) << writer.output();
    EXPECT_EQ(reader.finish(), 0) << reader.output();
    int writes = 0;
    double longestWriteMs = 0;
    double longestReadMs = 0;
    ASSERT_EQ(std::sscanf(after(writer.output(), "calls "), "%d", &writes), 1) << writer.output();
    ASSERT_EQ(std::sscanf(after(writer.output(), "longest-call-ms "), "%lf", &longestWriteMs), 1);
    ASSERT_EQ(std::sscanf(after(reader.output(), "longest-call-ms "), "%lf", &longestReadMs), 1);
    EXPECT_GT(writes, 30) << writer.output();  // one write per read would make about ten
    if (emulated) {
        EXPECT_LT(longestWriteMs, kAccessWaitMs) << writer.output();
        EXPECT_LT(longestReadMs, 300 + kAccessWaitMs) << reader.output();
    }
    std::printf("reader: longest read %.1f ms; writer: %d writes, longest %.1f ms\n", longestReadMs,
                writes, longestWriteMs);
    expectTheInstrumentWasShared(2);
}

// Two processes of two threads loop register writes on one instrument for 3 s: each process
// makes progress in every 500 ms while the other loops too (a process that kept the
// instrument for itself while the other waited would leave the other a gap as long as it kept
// it; the bound is wide, so that a loaded machine's scheduling never fails the test), and no
// call fails.
TEST_P(TwoHostsTest, TwoLoopingProcessesEachMakeProgressInEveryHalfSecond) {
    constexpr double kLongestGapMs = 500;
    Host first(hostArguments("share-writer", "3"), scratch_.path());
    Host second(hostArguments("share-writer", "3"), scratch_.path());
    ASSERT_TRUE(first.awaitLine("ready")) << first.output();
    ASSERT_TRUE(second.awaitLine("ready")) << second.output();
    first.go();
    second.go();
    for (Host* host : {&first, &second}) {
        EXPECT_EQ(host->finish(), 0) << host->output();
        double longestGapMs = 0;
        int calls = 0;
        ASSERT_EQ(std::sscanf(after(host->output(), "longest-gap-ms "), "%lf", &longestGapMs), 1)
            << host->output();
        ASSERT_EQ(std::sscanf(after(host->output(), "calls "), "%d", &calls), 1);
        EXPECT_GT(calls, 6) << host->output();  // fewer than one per gap cannot tell anything
        EXPECT_LT(longestGapMs, kLongestGapMs) << host->output();
    }
}

// Two programs on one instrument, each writing requests of its own class and reading their
// replies back for TARVEK_MAILBOX_SECONDS (60 s; less in the sanitizer builds): every reply
// reaches its reader. A read that met the other program's reply used to drop it, and the other
// program's read then waited out its time-out (5 to 7 of 3,000 rounds lost). On the emulated
// usbfs the two programs share one emulated instrument (shareOneEmulatedInstrument), so a
// reply to one program's request reaches whichever program's bulk IN transfer comes first, as
// on a real device, and must pass through the instrument's machine-wide reply mailbox to its
// reader.
TEST_P(TwoHostsTest, TwoProgramsReadingDifferentClassesGetEveryReply) {
    ASSERT_NO_FATAL_FAILURE(shareOneEmulatedInstrument());
    const char* text = std::getenv("TARVEK_MAILBOX_SECONDS");
    const std::string seconds =
        text != nullptr && std::atoi(text) > 0 ? text : std::to_string(TARVEK_MAILBOX_SECONDS);
    Host first(hostArguments("round-trips:0x31", seconds.c_str()), scratch_.path());
    Host second(hostArguments("round-trips:0x32", seconds.c_str()), scratch_.path());
    ASSERT_TRUE(first.awaitLine("ready")) << first.output();
    ASSERT_TRUE(second.awaitLine("ready")) << second.output();
    first.go();
    second.go();
    // Their whole run first: a helper's output is read within a bound far below it.
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds.c_str())));
    EXPECT_EQ(first.finish(), 0) << first.output();
    EXPECT_EQ(second.finish(), 0) << second.output();
    int rounds[2] = {};
    ASSERT_EQ(std::sscanf(after(first.output(), "calls "), "%d", &rounds[0]), 1) << first.output();
    ASSERT_EQ(std::sscanf(after(second.output(), "calls "), "%d", &rounds[1]), 1);
    EXPECT_GT(rounds[0], 20);
    EXPECT_GT(rounds[1], 20);
    std::printf("%s s: %d and %d calls\n", seconds.c_str(), rounds[0], rounds[1]);
    expectTheInstrumentWasShared(2);
}

// A program killed while its read holds the instrument: the next program's register read
// reports the abandoned access mutex, once, and the next one succeeds. On the emulated usbfs
// both share one emulated instrument, whose claim the killed program may hold at its end: as
// the kernel does, its end releases it, and the next program claims the interface.
TEST_P(TwoHostsTest, HolderKilledDuringAReadIsReportedAbandonedOnce) {
    ASSERT_NO_FATAL_FAILURE(shareOneEmulatedInstrument());
    Host holder(hostArguments("hold-read"), scratch_.path());
    ASSERT_TRUE(holder.awaitLine("ready")) << holder.output();
    holder.go();
    ASSERT_TRUE(holder.awaitLine("holding")) << holder.output();
    Host next(hostArguments("abandoned"), scratch_.path());
    ASSERT_TRUE(next.awaitLine("ready")) << next.output();
    ASSERT_TRUE(heldByAnother(accessMutexName())) << "the holder's read never took the mutex";
    holder.killNow();
    next.go();
    EXPECT_EQ(next.finish(), 0) << next.output();
    expectTheInstrumentWasShared(2, ClaimsMet::Maybe);
}

// Two bus files with the same instrument are two instruments: the calls of a process of one
// file never queue at the access mutex that a process of the other holds (were it shared,
// they would queue there, and the holder's waiting read would let them through).
TEST_P(TwoHostsTest, SameIdsOnTwoBusFilesShareNoMutex) {
    if (GetParam() == BusKind::Emulated) {
        GTEST_SKIP() << "bus files are the simulated bus's";
    }
    std::vector<std::string> other = hostArguments("reader", "1");
    other[2] = busFile("other-bus.yaml");
    Host holder(hostArguments("hold-read"), scratch_.path());
    Host reader(other, scratch_.path());
    ASSERT_TRUE(holder.awaitLine("ready")) << holder.output();
    ASSERT_TRUE(reader.awaitLine("ready")) << reader.output();
    holder.go();
    ASSERT_TRUE(holder.awaitLine("holding")) << holder.output();
    ASSERT_TRUE(heldByAnother(accessMutexName())) << "the holder's read never took the mutex";
    reader.go();
    uint32_t queued = 0;
    for (int look = 0; look < 100; ++look) {
        for (const auto& state : tarvek::platform::inspectNamedMutexes(accessMutexName())) {
            queued = std::max(queued, state.name == accessMutexName() ? state.waiters : 0u);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(queued, 0u) << "the other bus file's process waited for this one's mutex";
    EXPECT_EQ(reader.finish(), 0) << reader.output();
    EXPECT_EQ(holder.finish(), 0) << holder.output();
}

INSTANTIATE_TEST_SUITE_P(Buses, TwoHostsTest,
                         ::testing::Values(BusKind::Emulated, BusKind::Simulated), busName);

}  // namespace
