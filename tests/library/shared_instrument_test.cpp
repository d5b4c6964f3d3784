// Several users of one instrument in one process lose nothing to each other. Catches
// completions lost between threads and sessions (two transactions on one register sharing
// one record, a wait that polls before it looks, a hand-out or flush on another thread taking
// the record a transaction waits for), register access ended by a full event queue, ids and
// channels cut to 16 bits onto another register, a reply consumed by the second attempt after
// a too-small buffer, and a completion record of the library's own carrier scan left in the
// users' queue; and a transfer that only waits for the instrument (a bulk read, an event poll)
// holding up every other caller.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library/transactions/attributes.h"
#include "library/transactions/bulk_data.h"
#include "library/transactions/event_handling.h"
#include "library/transactions/register_transactions.h"
#include "tests/library/library_fixture.h"
#include "tests/test_names.h"

namespace tarvek::testing {
namespace {

constexpr const char* kScope = "USB::0x5C1B::0x21::4711";
constexpr int32_t kRegister = 0x10;
// Short enough that a lost completion shows within the test, long enough for a loaded machine.
constexpr int32_t kTimeoutMs = 2000;

const std::string kBus = R"(instruments:
  - {product: 0x21, serial: "4711", registers: {"0x0010": [0, 0]},
     events: [{id: 0x1234, value: 7, qualifier: 3}]}
)";

// The same instrument with nothing pending on its interrupt pipe: a poll waits its time-out.
const std::string kQuietBus = R"(instruments:
  - {product: 0x21, serial: "4711", registers: {"0x0010": [0, 0]}, interrupt_idle: timeout}
)";

class SharedInstrumentTest : public LibraryFixture {
  protected:
    int32_t openWithTimeout() {
        const int32_t handle = open(kScope);
        EXPECT_EQ(setAttribute(*library_, handle, ZT_ATTR_TIMEOUT, kTimeoutMs), ZT_SUCCESS);
        return handle;
    }
};

// ---- completions between threads and sessions ------------------------------------------------

struct ContentionCase {
    const char* name;
    bool sessionPerThread;  // else both threads share one session
    bool eventTaker;        // a third thread hands out and flushes events meanwhile
};

class CompletionContentionTest : public SharedInstrumentTest,
                                 public ::testing::WithParamInterface<ContentionCase> {};

TEST_P(CompletionContentionTest, EveryTransactionOnOneRegisterGetsItsOwnCompletion) {
    const ContentionCase& c = GetParam();
    start(kBus, "", false, platform::systemClock());
    const int32_t shared = openWithTimeout();
    constexpr int kCalls = 1000;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    const auto worker = [&](int32_t handle) {
        const std::array<uint8_t, 2> written{1, 2};
        std::array<uint8_t, 2> read{};
        for (int i = 0; i < kCalls; ++i) {
            const ZtStatus status =
                i % 2 == 0 ? setRegister(*library_, handle, kRegister, 0, written.data(), 2)
                           : getRegister(*library_, handle, kRegister, 0, read.data(), 2);
            if (status < 0) {
                ++failures;
                ADD_FAILURE() << "call " << i << ": " << std::hex << status;
            }
        }
    };
    std::thread taker;
    if (c.eventTaker) {
        const int32_t own = openWithTimeout();
        taker = std::thread([&, own] {
            while (!done) {
                int32_t eventId = 0;
                (void)handleEvent(*library_, own, &eventId, nullptr, nullptr);
                (void)flushEventQueue(*library_, own);
            }
        });
    }
    std::thread first(worker, shared);
    std::thread second(worker, c.sessionPerThread ? openWithTimeout() : shared);
    first.join();
    second.join();
    done = true;
    if (taker.joinable()) {
        taker.join();
    }
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Users, CompletionContentionTest,
                         ::testing::Values(ContentionCase{"TwoThreadsOneSession", false, false},
                                           ContentionCase{"TwoSessionsOfOneProcess", true, false},
                                           ContentionCase{"WhileAnotherThreadTakesAndFlushesEvents",
                                                          true, true}),
                         RowName());

// ---- a full queue ----------------------------------------------------------------------------

TEST_F(SharedInstrumentTest, FullEventQueueLeavesRegisterAccessWorking) {
    // 600 distinct events pending: the first poll fills the queue to its bound.
    std::string bus =
        "instruments:\n  - {product: 0x21, serial: \"4711\", registers: "
        "{\"0x0010\": [0, 0]}, events: [";
    for (int i = 0; i < 600; ++i) {
        bus += (i == 0 ? "" : ", ") + std::string("{id: 0x1000, value: ") + std::to_string(i) +
               ", qualifier: 1}";
    }
    start(bus + "]}\n");
    const int32_t handle = open(kScope);
    const std::array<uint8_t, 2> value{5, 6};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(setRegister(*library_, handle, kRegister, 0, value.data(), 2), ZT_SUCCESS) << i;
    }
    std::array<uint8_t, 2> read{};
    EXPECT_EQ(getRegister(*library_, handle, kRegister, 0, read.data(), 2), 2);
    EXPECT_EQ(read, value);
    // Overflow is still told where events are handed out.
    int32_t eventId = 0;
    int32_t lParam = -1;
    EXPECT_EQ(handleEvent(*library_, handle, &eventId, &lParam, nullptr), ZT_ERROR_QUEUE_OVERFLOW);
    EXPECT_EQ(eventId, 0x1000);
    EXPECT_EQ(lParam, 0);
}

// ---- ids and channels beyond 16 bits ---------------------------------------------------------

struct RangeCase {
    const char* name;
    int32_t regId;
    int32_t channelId;
    ZtStatus expected;
};

class RegisterRangeTest : public SharedInstrumentTest,
                          public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RegisterRangeTest, RefusedBeforeAnyTransfer) {
    const RangeCase& c = GetParam();
    start(kBus);
    const int32_t handle = open(kScope);
    const std::array<uint8_t, 2> value{9, 9};
    std::array<uint8_t, 2> read{7, 7};
    EXPECT_EQ(setRegister(*library_, handle, c.regId, c.channelId, value.data(), 2), c.expected);
    EXPECT_EQ(getRegister(*library_, handle, c.regId, c.channelId, read.data(), 2), c.expected);
    EXPECT_EQ(getDeviceCaps(*library_, handle, c.regId, c.channelId, read.data(), 2), c.expected);
    EXPECT_EQ(read, (std::array<uint8_t, 2>{7, 7}));
    if (c.channelId == 0) {
        EXPECT_EQ(sendCommand(*library_, handle, c.regId), c.expected);
    }
    // Register 0x10 on channel 0, where the cut id and channel would have landed, is untouched
    // and no completion of a wrong write waits in the queue.
    EXPECT_EQ(getRegister(*library_, handle, kRegister, 0, read.data(), 2), 2);
    EXPECT_EQ(read, (std::array<uint8_t, 2>{0, 0}));
    int32_t eventId = 0;
    int32_t wParam = 0;
    EXPECT_EQ(handleEvent(*library_, handle, &eventId, nullptr, &wParam), ZT_SUCCESS);
    EXPECT_EQ(eventId, 0x1234);
    EXPECT_EQ(handleEvent(*library_, handle, &eventId, nullptr, &wParam), ZT_ERROR_QUEUE_EMPTY);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, RegisterRangeTest,
    ::testing::Values(RangeCase{"RegisterAbove16Bits", 0x10010, 0, ZT_ERROR_PARAMETER2},
                      RangeCase{"NegativeRegister", -0x10000 + 0x10, 0, ZT_ERROR_PARAMETER2},
                      RangeCase{"ChannelAbove16Bits", kRegister, 0x10000, ZT_ERROR_PARAMETER3},
                      RangeCase{"NegativeChannel", kRegister, -1, ZT_ERROR_PARAMETER3}),
    RowName());

// ---- replies and small buffers ---------------------------------------------------------------

TEST_F(SharedInstrumentTest, TooSmallBufferGetsTheFirstBytesAndLeavesTheNextReply) {
    start(kBus);
    const int32_t handle = open(kScope);
    const std::string first = "first reply, longer than the buffer";
    const std::string second = "second";
    ASSERT_EQ(writeData(*library_, handle, 3, first.data(), static_cast<int32_t>(first.size())),
              ZT_SUCCESS);
    ASSERT_EQ(writeData(*library_, handle, 3, second.data(), static_cast<int32_t>(second.size())),
              ZT_SUCCESS);
    std::array<char, 8> small{};
    EXPECT_EQ(readData(*library_, handle, 3, small.data(), 8), ZT_ERROR_USER_BUFFER);
    EXPECT_EQ(std::string(small.data(), 8), first.substr(0, 8));
    std::array<char, 64> large{};
    EXPECT_EQ(readData(*library_, handle, 3, large.data(), 64),
              static_cast<ZtStatus>(second.size()));
    EXPECT_EQ(std::string(large.data(), second.size()), second);

    // With one reply waiting, the caller hears that the buffer was too small, not a time-out.
    ASSERT_EQ(writeData(*library_, handle, 3, first.data(), static_cast<int32_t>(first.size())),
              ZT_SUCCESS);
    EXPECT_EQ(readData(*library_, handle, 3, small.data(), 8), ZT_ERROR_USER_BUFFER);
}

TEST_F(SharedInstrumentTest, BulkClassBeyond16BitsIsRefused) {
    start(kBus);
    const int32_t handle = open(kScope);
    const std::array<uint8_t, 1> data{1};
    std::array<uint8_t, 8> read{};
    EXPECT_EQ(writeData(*library_, handle, 0x10003, data.data(), 1), ZT_ERROR_PARAMETER2);
    EXPECT_EQ(writeData(*library_, handle, -1, data.data(), 1), ZT_ERROR_PARAMETER2);
    EXPECT_EQ(readData(*library_, handle, 0x10003, read.data(), 8), ZT_ERROR_PARAMETER2);
    // Nothing went out as class 3.
    EXPECT_EQ(readDataOnce(*library_, handle, 3, read.data(), 8), ZT_ERROR_TIMEOUT);
}

// ---- replies of several readers ----------------------------------------------------------------

// Two threads wait for replies of two classes while the replies of both arrive: whichever read
// holds the instrument when the other's reply comes used to drop it, and the other read then
// waited out its time-out. A reply of a class that another reader of this program waits for
// now goes to that reader.
class RepliesOfTwoReadersTest : public SharedInstrumentTest,
                                public ::testing::WithParamInterface<ContentionCase> {};

TEST_P(RepliesOfTwoReadersTest, EveryReplyReachesTheReaderOfItsClass) {
    start(kBus, "", false, platform::systemClock());
    const int32_t first = openWithTimeout();
    const int32_t second = GetParam().sessionPerThread ? openWithTimeout() : first;
    const int32_t writer = openWithTimeout();
    constexpr int kRounds = 20;
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string block3 = "three " + std::to_string(round);
        const std::string block4 = "four " + std::to_string(round);
        const auto reader = [&](int32_t handle, int32_t classId, const std::string& expected) {
            std::array<char, 64> back{};
            const ZtStatus read = readData(*library_, handle, classId, back.data(), 64);
            if (read != static_cast<ZtStatus>(expected.size()) ||
                std::string(back.data(), expected.size()) != expected) {
                ++lost;
                ADD_FAILURE() << "class " << classId << " round " << round << ": " << std::hex
                              << read;
            }
        };
        std::thread three(reader, first, 3, block3);
        std::thread four(reader, second, 4, block4);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both wait
        // Either class first: the reader that holds the instrument meets the other's reply.
        const bool threeFirst = round % 2 == 0;
        for (const auto& [classId, block] :
             {threeFirst ? std::pair{3, &block3} : std::pair{4, &block4},
              threeFirst ? std::pair{4, &block4} : std::pair{3, &block3}}) {
            EXPECT_EQ(writeData(*library_, writer, classId, block->data(),
                                static_cast<int32_t>(block->size())),
                      ZT_SUCCESS);
        }
        three.join();
        four.join();
        if (lost > 3) {
            break;  // each loss costs a whole time-out
        }
    }
    EXPECT_EQ(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, RepliesOfTwoReadersTest,
                         ::testing::Values(ContentionCase{"TwoThreadsOneSession", false, false},
                                           ContentionCase{"TwoSessionsOfOneProcess", true, false}),
                         RowName());

// ---- a transfer that only waits gives way ----------------------------------------------------

enum class Waiter { BulkRead, EventPoll };

struct GiveWayCase {
    const char* name;
    Waiter waiter;
};

class GiveWayTest : public SharedInstrumentTest, public ::testing::WithParamInterface<GiveWayCase> {
  protected:
    static constexpr int32_t kQuietClass = 9;  // nobody sends a reply of this class
    static constexpr int32_t kOtherClass = 5;

    // The waiter's call, from the moment it is inside its transfer until its time-out.
    ZtStatus wait(int32_t handle) {
        std::array<uint8_t, 64> reply{};
        int32_t eventId = 0;
        return GetParam().waiter == Waiter::BulkRead
                   ? readData(*library_, handle, kQuietClass, reply.data(), 64)
                   : handleEvent(*library_, handle, &eventId, nullptr, nullptr);
    }
};

// A thread that waits 2 s for its instrument (a reply nobody sends, a quiet interrupt pipe) lets
// another thread's register calls and writes through; each of them used to wait out the 1 s
// access wait behind it and fail with ZT_ERROR_TIMEOUT.
TEST_P(GiveWayTest, OtherThreadsCallsSucceedWhileOneWaits) {
    start(kQuietBus, "", false, platform::systemClock());
    const int32_t waiting = openWithTimeout();
    const int32_t other = openWithTimeout();
    std::atomic<ZtStatus> waited{ZT_SUCCESS};
    std::thread waiter([&] { waited = wait(waiting); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // inside its transfer
    const std::array<uint8_t, 2> value{3, 4};
    std::array<uint8_t, 2> back{};
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(setRegister(*library_, other, kRegister, 0, value.data(), 2), ZT_SUCCESS);
        EXPECT_EQ(getRegister(*library_, other, kRegister, 0, back.data(), 2), 2);
        EXPECT_EQ(writeData(*library_, other, kOtherClass, value.data(), 2), ZT_SUCCESS);
    }
    waiter.join();
    EXPECT_EQ(waited,
              GetParam().waiter == Waiter::BulkRead ? ZT_ERROR_TIMEOUT : ZT_ERROR_QUEUE_EMPTY);
}

INSTANTIATE_TEST_SUITE_P(Waiters, GiveWayTest,
                         ::testing::Values(GiveWayCase{"BulkRead", Waiter::BulkRead},
                                           GiveWayCase{"EventPoll", Waiter::EventPoll}),
                         RowName());

// A device-list update waits for listLock, which a thread's event poll holds for its transfer:
// the poll gives way to it within a slice of its wait (the update used to wait out the poll's
// whole time-out), then polls on for the rest of its time on the connection that the update
// gave its session, and ends as a quiet poll does, not with an error of the closed connection.
TEST_F(SharedInstrumentTest, DeviceListUpdateGoesFirstWhileAnotherThreadPolls) {
    start(kQuietBus, "", false, platform::systemClock());
    const int32_t polling = openWithTimeout();
    std::atomic<ZtStatus> polled{ZT_SUCCESS};
    std::atomic<long> pollMs{0};
    std::thread poller([&] {
        const auto began = std::chrono::steady_clock::now();
        int32_t eventId = 0;
        polled = handleEvent(*library_, polling, &eventId, nullptr, nullptr);
        pollMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - began)
                                       .count());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // inside its transfer
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(library_->updateDeviceList(), ZT_SUCCESS);
    const auto updateMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - began)
                              .count();
    poller.join();
    EXPECT_LT(updateMs, kTimeoutMs / 2) << "the update waited for the poll's time-out";
    EXPECT_EQ(polled, ZT_ERROR_QUEUE_EMPTY);
    EXPECT_GE(pollMs, kTimeoutMs - 10) << "the poll ended early";
    std::array<uint8_t, 2> back{};
    EXPECT_EQ(getRegister(*library_, polling, kRegister, 0, back.data(), 2), 2);
}

// The reply that the reader waits for comes while it has let another thread through: it is
// the reader's all the same.
TEST_F(SharedInstrumentTest, ReplyThatComesWhileTheReaderGaveWayIsItsOwn) {
    start(kBus, "", false, platform::systemClock());
    const int32_t reader = openWithTimeout();
    const int32_t other = openWithTimeout();
    const std::string block = "the awaited reply";
    std::array<char, 64> reply{};
    std::atomic<ZtStatus> read{ZT_SUCCESS};
    std::thread waiter([&] { read = readData(*library_, reader, 3, reply.data(), 64); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::array<uint8_t, 2> value{5, 6};
    EXPECT_EQ(setRegister(*library_, other, kRegister, 0, value.data(), 2), ZT_SUCCESS);
    EXPECT_EQ(writeData(*library_, other, 3, block.data(), static_cast<int32_t>(block.size())),
              ZT_SUCCESS);
    waiter.join();
    ASSERT_EQ(read, static_cast<ZtStatus>(block.size()));
    EXPECT_EQ(std::string(reply.data(), block.size()), block);
}

// ---- replies between programs, and replies before their read ----------------------------------

// Two programs on one instrument, each writing requests of its own class and reading their
// replies back: a read of one program that met the other's reply used to drop it, and the
// other program's read then waited out its time-out.
TEST_F(SharedInstrumentTest, TwoProgramsReadingTheirOwnClassesLoseNoReply) {
    start(kBus, "", false, platform::systemClock());
    const std::unique_ptr<Library> other = startAnotherProgram();
    constexpr int kRounds = 2000;
    constexpr int32_t kReadTimeoutMs = 1000;
    std::atomic<int> lost{0};
    const auto program = [&](Library& library, int32_t classId) {
        int32_t handle = 0;
        ASSERT_EQ(library.openDevice(kScope, &handle), ZT_SUCCESS);
        ASSERT_EQ(setAttribute(library, handle, ZT_ATTR_TIMEOUT, kReadTimeoutMs), ZT_SUCCESS);
        for (int round = 0; round < kRounds && lost < 4; ++round) {
            const std::string block = std::to_string(classId) + " " + std::to_string(round);
            ASSERT_EQ(writeData(library, handle, classId, block.data(),
                                static_cast<int32_t>(block.size())),
                      ZT_SUCCESS);
            std::array<char, 64> back{};
            const ZtStatus read = readData(library, handle, classId, back.data(), 64);
            if (read != static_cast<ZtStatus>(block.size()) ||
                std::string(back.data(), block.size()) != block) {
                ++lost;
                ADD_FAILURE() << "class " << classId << " round " << round << ": " << std::hex
                              << read;
            }
        }
    };
    std::thread first(program, std::ref(*library_), 3);
    std::thread second(program, std::ref(*other), 4);
    first.join();
    second.join();
    EXPECT_EQ(lost, 0);
}

// A reply that comes before its read asks for it: a request of class 3 is written while a read
// of class 4 (of this program or another) holds the instrument and meets the reply. It used to
// be dropped there, and the read of class 3 that followed waited out its time-out; the write
// makes its program a reader of class 3 for a while, so the reply is kept for it. Replies
// gathered from several packets are kept whole, as single ones are.
struct EarlyReplyCase {
    const char* name;
    bool otherProgram;  // the read of class 4 runs in another program
    bool gathered;      // read mode 1 on an instrument that sends 8-byte packet headers
};

class EarlyReplyTest : public SharedInstrumentTest,
                       public ::testing::WithParamInterface<EarlyReplyCase> {};

TEST_P(EarlyReplyTest, AReplyThatComesBeforeItsReadReachesIt) {
    start(GetParam().gathered ? R"(instruments:
  - {product: 0x21, serial: "4711", bulk_header: 8}
)"
                              : kBus,
          "", false, platform::systemClock());
    const std::unique_ptr<Library> other = startAnotherProgram();
    Library& readerProgram = GetParam().otherProgram ? *other : *library_;
    int32_t meeting = 0;
    ASSERT_EQ(readerProgram.openDevice(kScope, &meeting), ZT_SUCCESS);
    const int32_t asking = openWithTimeout();
    for (const auto& [library, handle] :
         {std::pair{&readerProgram, meeting}, std::pair{library_.get(), asking}}) {
        ASSERT_EQ(setAttribute(*library, handle, ZT_ATTR_TIMEOUT, 1000), ZT_SUCCESS);
        ASSERT_EQ(setAttribute(*library, handle, ZT_ATTR_READ_MODE, GetParam().gathered ? 1 : 0),
                  ZT_SUCCESS);
    }
    // Gathered: long enough for two packets of 8-byte headers.
    const std::string block = std::string(GetParam().gathered ? 5000 : 16, 'r') + " early reply";
    std::atomic<ZtStatus> met{ZT_SUCCESS};
    std::thread reader([&] {
        std::vector<char> reply(8192);
        met = readData(readerProgram, meeting, 4, reply.data(), 8192);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the read holds the instrument
    ASSERT_EQ(writeData(*library_, asking, 3, block.data(), static_cast<int32_t>(block.size())),
              ZT_SUCCESS);
    reader.join();  // it met the reply of class 3 and ended at its time-out
    EXPECT_EQ(met, ZT_ERROR_TIMEOUT);
    std::vector<char> reply(8192);
    const ZtStatus read = readData(*library_, asking, 3, reply.data(), 8192);
    ASSERT_EQ(read, static_cast<ZtStatus>(block.size()));
    EXPECT_EQ(std::string(reply.data(), block.size()), block);
}

INSTANTIATE_TEST_SUITE_P(Readers, EarlyReplyTest,
                         ::testing::Values(EarlyReplyCase{"ReadOfThisProgram", false, false},
                                           EarlyReplyCase{"ReadOfAnotherProgram", true, false},
                                           EarlyReplyCase{"GatheredByThisProgram", false, true},
                                           EarlyReplyCase{"GatheredByAnotherProgram", true, true}),
                         RowName());

// ---- capability reads among the others ------------------------------------------------------

// Another program polls events while, in this one, a capability read and then a register read
// of the same id start. The capability read used to go ahead without the instrument: the other
// program's poll took its completion, the register read's completion went to the capability
// read, and the register read (holding the instrument) waited out its whole time-out while the
// other program's calls failed behind it.
TEST_F(SharedInstrumentTest, CapabilityReadWaitsItsTurnAndKeepsItsOwnCompletion) {
    start(R"(instruments:
  - {product: 0x21, serial: "4711", registers: {"0x0010": [1, 2]}, interrupt_idle: timeout}
)",
          "", false, platform::systemClock());
    const std::unique_ptr<Library> other = startAnotherProgram();
    int32_t polling = 0;
    ASSERT_EQ(other->openDevice(kScope, &polling), ZT_SUCCESS);
    ASSERT_EQ(setAttribute(*other, polling, ZT_ATTR_TIMEOUT, kTimeoutMs), ZT_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<int> foreignCompletions{0};
    std::thread poller([&] {
        while (!done) {
            int32_t eventId = 0;
            if (handleEvent(*other, polling, &eventId, nullptr, nullptr) == ZT_SUCCESS &&
                eventId == 0x67FF) {
                ++foreignCompletions;
            }
        }
    });
    const auto timed = [](auto call) {
        const auto begin = std::chrono::steady_clock::now();
        const ZtStatus status = call();
        return std::pair{status, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - begin)};
    };
    const int32_t capsSession = openWithTimeout();
    const int32_t registerSession = openWithTimeout();
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the poll holds it
        std::array<uint8_t, 2> caps{};
        std::array<uint8_t, 2> value{};
        std::pair<ZtStatus, std::chrono::milliseconds> capsResult;
        std::thread capsThread([&] {
            capsResult = timed([&] {
                return getDeviceCaps(*library_, capsSession, kRegister, 0, caps.data(), 2);
            });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto registerResult = timed(
            [&] { return getRegister(*library_, registerSession, kRegister, 0, value.data(), 2); });
        capsThread.join();
        EXPECT_EQ(capsResult.first, 2) << round;
        EXPECT_EQ(registerResult.first, 2) << round;
        EXPECT_LT(capsResult.second.count(), 1000) << round;
        EXPECT_LT(registerResult.second.count(), 1000) << round;
        EXPECT_EQ(caps, (std::array<uint8_t, 2>{1, 2}));
        std::array<uint8_t, 2> elsewhere{};
        const auto otherProgram =
            timed([&] { return getRegister(*other, polling, kRegister, 0, elsewhere.data(), 2); });
        EXPECT_EQ(otherProgram.first, 2) << round;
        EXPECT_LT(otherProgram.second.count(), 1000) << round;
    }
    done = true;
    poller.join();
    EXPECT_EQ(foreignCompletions, 0);
}

// ---- the library's own transactions ----------------------------------------------------------

TEST_F(SharedInstrumentTest, CarrierScanLeavesNoRecordInTheUsersQueue) {
    start(R"(instruments:
  - {product: 0x09, serial: "100", slots: {0: 4711}, model_serial: 100}
  - {product: 0x21, serial: "4711"}
)");
    ASSERT_EQ(library_->updateDeviceList(), ZT_SUCCESS);  // a second scan of the carrier
    const int32_t carrier = open("USB::0x5C1B::0x9::100");
    int32_t eventId = 0;
    int32_t wParam = 0;
    EXPECT_EQ(handleEvent(*library_, carrier, &eventId, nullptr, &wParam), ZT_ERROR_QUEUE_EMPTY)
        << std::hex << eventId << " " << wParam;
}

// A carrier with an event pending: every program that starts scans the carrier (its block read
// and that read's completion), and the event still reaches the program that uses the carrier,
// as if no scan had happened. The scan used to read the carrier's interrupt pipe and keep what
// it met in the scanning process, so that one `tarvek list` took the event from everyone.
TEST_F(SharedInstrumentTest, CarrierEventsReachTheCarriersUserWhateverScannedIt) {
    start(R"(instruments:
  - {product: 0x09, serial: "100", slots: {0: 4711}, model_serial: 100,
     events: [{id: 0x1234, value: 7, qualifier: 3}]}
  - {product: 0x21, serial: "4711"}
)");
    ASSERT_EQ(library_->updateDeviceList(), ZT_SUCCESS);            // this program's update
    const std::unique_ptr<Library> lister = startAnotherProgram();  // a program's start
    const std::unique_ptr<Library> user = startAnotherProgram();
    int32_t carrier = 0;
    ASSERT_EQ(user->openDevice("USB::0x5C1B::0x9::100", &carrier), ZT_SUCCESS);
    int32_t eventId = 0;
    int32_t lParam = 0;
    int32_t wParam = 0;
    EXPECT_EQ(handleEvent(*user, carrier, &eventId, &lParam, &wParam), ZT_SUCCESS);
    EXPECT_EQ(eventId, 0x1234);
    EXPECT_EQ(lParam, 7);
    EXPECT_EQ(wParam, 3);
    // The scans' own completions reach nobody; a caller's own read of the block still gets
    // its completion.
    EXPECT_EQ(handleEvent(*user, carrier, &eventId, nullptr, &wParam), ZT_ERROR_QUEUE_EMPTY)
        << std::hex << eventId << " " << wParam;
    std::array<uint8_t, 758> block{};
    EXPECT_EQ(getDeviceCaps(*user, carrier, 0x2200, 0, block.data(), 758), 758);
    EXPECT_EQ(handleEvent(*user, carrier, &eventId, nullptr, &wParam), ZT_ERROR_QUEUE_EMPTY);
}

}  // namespace
}  // namespace tarvek::testing
