// Catches faults in the mailbox in which the readers of every program keep replies for each
// other: replies kept that nobody waits for, a reply taken by a reader of another class or
// twice, replies handed out of order or a gathered reply split, replies left behind when their
// last reader stops waiting, ends or is killed, a write's promise that never ends, the bound
// overrun or a reader's replies given up to make room, and a damaged object that makes a
// program read or write past a cell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "library/transactions/reply_mailbox.h"

namespace tarvek {
namespace {

using Packet = std::vector<uint8_t>;

Packet packet(uint8_t tag, std::size_t size = 8) {
    return Packet(size, tag);
}

// Keeps one reply of one or more packets.
bool keep(ReplyMailbox& mailbox, uint16_t classId, const std::vector<Packet>& packets) {
    std::vector<std::span<const uint8_t>> spans(packets.begin(), packets.end());
    return mailbox.keepIfAwaited(classId, spans);
}

// The mailbox of an instrument of this test alone, opened by "programs": each opener has a
// presence slot of its own, as each program has.
class ReplyMailboxTest : public ::testing::Test {
  protected:
    ReplyMailboxTest() {
        static std::atomic<int> counter{0};
        name_ =
            "mailbox-test-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    }
    ~ReplyMailboxTest() override { shm_unlink(ReplyMailbox::objectName(name_).c_str()); }

    std::unique_ptr<ReplyMailbox> program() {
        auto mailbox = ReplyMailbox::openOrCreate(name_, {});
        EXPECT_NE(mailbox, nullptr);
        return mailbox;
    }

    std::string name_;
};

TEST_F(ReplyMailboxTest, KeepsOnlyAwaitedClassesAndHandsEachReplyOnceInOrder) {
    auto reading = program();
    auto meeting = program();
    EXPECT_FALSE(keep(*meeting, 3, {packet(1)})) << "nobody waits for class 3";

    const AwaitedClass awaited(reading.get(), 3);
    EXPECT_FALSE(keep(*meeting, 4, {packet(2)})) << "class 4 is still nobody's";
    EXPECT_TRUE(keep(*meeting, 3, {packet(3)}));
    EXPECT_TRUE(keep(*meeting, 3, {packet(4)}));

    EXPECT_TRUE(reading->take(4, false).empty());
    EXPECT_EQ(reading->take(3, false), std::vector<Packet>{packet(3)});
    EXPECT_EQ(meeting->take(3, true), std::vector<Packet>{packet(4)}) << "any reader of 3";
    EXPECT_TRUE(reading->take(3, false).empty()) << "each reply goes to one reader";
}

TEST_F(ReplyMailboxTest, AReplyOfSeveralPacketsIsTakenWholeOrPacketByPacket) {
    auto reading = program();
    auto meeting = program();
    const AwaitedClass awaited(reading.get(), 5);
    ASSERT_TRUE(keep(*meeting, 5, {packet(1), packet(2, 4096), packet(3)}));
    ASSERT_TRUE(keep(*meeting, 5, {packet(4)}));
    EXPECT_EQ(reading->take(5, true), (std::vector<Packet>{packet(1), packet(2, 4096), packet(3)}));
    EXPECT_EQ(reading->take(5, true), std::vector<Packet>{packet(4)});

    ASSERT_TRUE(keep(*meeting, 5, {packet(5), packet(6)}));
    EXPECT_EQ(reading->take(5, false), std::vector<Packet>{packet(5)});
    EXPECT_EQ(reading->take(5, false), std::vector<Packet>{packet(6)});
    EXPECT_FALSE(keep(*meeting, 5, {packet(7, ReplyMailbox::kPacketBytes + 1)}))
        << "longer than a transfer";
}

TEST_F(ReplyMailboxTest, RepliesGoWhenTheirLastReaderStopsWaiting) {
    auto first = program();
    auto second = program();
    auto meeting = program();
    {
        const AwaitedClass one(first.get(), 5);
        {
            const AwaitedClass other(second.get(), 5);
            ASSERT_TRUE(keep(*meeting, 5, {packet(1)}));
        }
        EXPECT_EQ(meeting->keptPackets(), 1u) << "a reader of class 5 still waits";
        EXPECT_EQ(first->take(5, false), std::vector<Packet>{packet(1)});
        ASSERT_TRUE(keep(*meeting, 5, {packet(2)}));
    }
    EXPECT_EQ(meeting->keptPackets(), 0u) << "kept for nobody";
    EXPECT_TRUE(first->take(5, false).empty());
}

// The bound: kPackets packets. A reader's packets are never dropped for room; those of a class
// that only a write waits for are, oldest first; a reply that finds no room is refused, and a
// reader asks for room before it takes a reply from the pipe that it might have to keep.
TEST_F(ReplyMailboxTest, KeepsNoMoreThanItsBoundAndGivesUpOnlyPromisedReplies) {
    auto reading = program();
    auto writing = program();
    auto meeting = program();
    const AwaitedClass awaited(reading.get(), 7);
    writing->promise(8, 5000);
    ASSERT_TRUE(keep(*meeting, 8, {packet(80)}));
    ASSERT_TRUE(keep(*meeting, 8, {packet(81)}));
    for (std::size_t n = 2; n < ReplyMailbox::kPackets; ++n) {
        ASSERT_TRUE(keep(*meeting, 7, {packet(static_cast<uint8_t>(n))})) << n;
    }
    EXPECT_TRUE(meeting->hasRoom(2)) << "the promised packets can go";
    ASSERT_TRUE(keep(*meeting, 7, {packet(200), packet(201)}));
    EXPECT_TRUE(writing->take(8, false).empty()) << "given up for a reader's reply";
    EXPECT_EQ(meeting->keptPackets(), ReplyMailbox::kPackets);

    EXPECT_FALSE(meeting->hasRoom(1));
    EXPECT_FALSE(keep(*meeting, 7, {packet(9)})) << "one packet past the bound";
    EXPECT_EQ(reading->take(7, false), std::vector<Packet>{packet(2)}) << "oldest first";
    EXPECT_TRUE(meeting->hasRoom(1));
    EXPECT_TRUE(keep(*meeting, 7, {packet(10)}));
}

TEST_F(ReplyMailboxTest, AWriteWaitsForItsClassForItsTimeOnly) {
    auto writing = program();
    auto meeting = program();
    writing->promise(9, 100);
    ASSERT_TRUE(keep(*meeting, 9, {packet(1)})) << "the request's reply came before its read";
    ASSERT_TRUE(keep(*meeting, 9, {packet(2)}));
    EXPECT_EQ(writing->take(9, false), std::vector<Packet>{packet(1)});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(meeting->keptPackets(), 0u) << "the promise ended";
    EXPECT_FALSE(keep(*meeting, 9, {packet(3)}));
}

// A reader in another process that is killed while replies are kept for it waits for nothing
// any more: the kernel frees its presence slot, and the next look drops its replies.
TEST_F(ReplyMailboxTest, AReaderKilledWhileRepliesAreKeptForItGivesThemUp) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        auto reading = ReplyMailbox::openOrCreate(name_, {});
        if (reading != nullptr) {
            reading->beginWaiting(6);
            reading->promise(12, 5000);
        }
        const char byte = reading != nullptr ? 'r' : 'f';
        (void)write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'r');
    auto meeting = program();
    for (uint8_t n = 0; n < 10; ++n) {
        ASSERT_TRUE(keep(*meeting, n % 2 == 0 ? 6 : 12, {packet(n, 4096)}));
    }
    EXPECT_EQ(meeting->keptPackets(), 10u);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(meeting->keptPackets(), 0u) << "kept for a reader that is gone";
    EXPECT_FALSE(keep(*meeting, 6, {packet(1)}));
}

// Whatever another program writes into the object, a take hands out at most one transfer per
// packet and at most the bound, and the mailbox keeps working after the next clean-up.
TEST_F(ReplyMailboxTest, ADamagedObjectIsReadWithinItsCells) {
    auto reading = program();
    const AwaitedClass awaited(reading.get(), 0x0202);
    const int fd = shm_open(ReplyMailbox::objectName(name_).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(fstat(fd, &status), 0);
    void* memory = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ | PROT_WRITE,
                        MAP_SHARED, fd, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // Every cell reads as kept, of class 0x0202, all with one sequence number, none the last
    // of its reply, with a length past a transfer; the hint says that all are kept.
    auto* data = static_cast<uint8_t*>(memory) + 64;
    constexpr std::size_t kCells = 16 + ReplyMailbox::kReaderRows * 16;
    const uint32_t kept = ReplyMailbox::kPackets;
    std::memcpy(data + 4, &kept, 4);
    for (std::size_t cell = 0; cell < ReplyMailbox::kPackets; ++cell) {
        const uint32_t fields[4] = {2, 0xFFFF0202, 7, 0};
        std::memcpy(data + kCells + cell * 16, fields, sizeof fields);
    }
    munmap(memory, static_cast<std::size_t>(status.st_size));
    ::close(fd);

    std::size_t taken = 0;
    for (std::vector<Packet> reply = reading->take(0x0202, true); !reply.empty();
         reply = reading->take(0x0202, true)) {
        for (const Packet& each : reply) {
            EXPECT_LE(each.size(), ReplyMailbox::kPacketBytes);
        }
        taken += reply.size();
        ASSERT_LE(taken, ReplyMailbox::kPackets);
    }
    EXPECT_TRUE(keep(*reading, 0x0202, {packet(1)}));
    EXPECT_EQ(reading->take(0x0202, false), std::vector<Packet>{packet(1)});
}

}  // namespace
}  // namespace tarvek
