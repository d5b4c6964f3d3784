// Catches faults in the event queue and in decoding interrupt transfers: records read beyond
// the transfer's length word, malformed lengths queued, duplicates queued twice, the 511
// bound overrun or records kept after an overflow, matching by truncated ids, and the order
// of the elements left behind.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "library/transactions/event_queue.h"
#include "library/transactions/interrupt_transfer.h"
#include "tests/library/transactions/scripted_device.h"
#include "tests/test_names.h"

namespace tarvek::testing {
namespace {

using tarvek::testing::PrintTo;

// Takes elements until takeOldest returns nothing, so the queue is left empty and the result is in
// delivery order.
std::vector<TSEventQueueElement> elements(EventQueue& queue) {
    std::vector<TSEventQueueElement> out;
    while (auto element = queue.takeOldest()) {
        out.push_back(*element);
    }
    return out;
}

// Each record differs in lParam, so none is merged as a duplicate; the assertion only rejects the
// protocol warning, so filling to 511 still passes when the last append reports the queue full.
void fill(EventQueue& queue, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const TSEventQueueElement record{0x1000, static_cast<int32_t>(i), 1};
        ASSERT_NE(queue.appendRecords(std::span(&record, 1)), ZT_WARN_RAW_READ_PROTOCOL);
    }
}

// status is what queueInterruptTransfer returns and records is how many elements the queue holds
// afterwards.
struct TransferCase {
    const char* name;
    Bytes transfer;
    ZtStatus status;
    std::size_t records;
};

class InterruptTransferTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(InterruptTransferTest, QueuesOnlyWholeRecordsOfWellFormedTransfers) {
    const TransferCase& c = GetParam();
    EventQueue queue;
    EXPECT_EQ(queueInterruptTransfer(queue, c.transfer), c.status);
    EXPECT_EQ(queue.size(), c.records);
}

// kC carries a negative lParam and a wParam of 0xFFFF to test sign and width in decoding.
const Record kA{0x1234, 7, 3};
const Record kB{0x67FF, 1, 5};
const Record kC{0x0001, -2, 0xFFFF};

// The second argument of interruptTransfer overrides the length word. Lengths 9, 0, 4091 and 26
// are each refused with the warning and queue nothing, even where whole records follow. A length
// cutting a record short keeps only the whole records before it, and an empty transfer reports
// ZT_ERROR_QUEUE_EMPTY.
INSTANTIATE_TEST_SUITE_P(
    Lengths, InterruptTransferTest,
    ::testing::Values(
        TransferCase{"OneRecord", interruptTransfer({kA}), ZT_SUCCESS, 1},
        TransferCase{"ThreeRecords", interruptTransfer({kA, kB, kC}), ZT_SUCCESS, 3},
        TransferCase{"EmptyTransferEmptyQueue", {}, ZT_ERROR_QUEUE_EMPTY, 0},
        TransferCase{"LengthNine", interruptTransfer({kA}, 9), ZT_WARN_RAW_READ_PROTOCOL, 0},
        TransferCase{"LengthZeroWithBytes", interruptTransfer({kA}, 0), ZT_WARN_RAW_READ_PROTOCOL,
                     0},
        TransferCase{"Length4091", interruptTransfer(std::vector<Record>(511, kA), 4091),
                     ZT_WARN_RAW_READ_PROTOCOL, 0},
        TransferCase{"LengthBeyondReceived", interruptTransfer({kA, kB}, 26),
                     ZT_WARN_RAW_READ_PROTOCOL, 0},
        TransferCase{"OneByte", Bytes{0x0A}, ZT_WARN_RAW_READ_PROTOCOL, 0},
        // Length 14: one record and four bytes of a second; the partial one is dropped.
        TransferCase{"TrailingPartialRecord", interruptTransfer({kA, kB}, 14), ZT_SUCCESS, 1},
        // Bytes after `length` are never records, even when they would form whole ones.
        TransferCase{"BytesBeyondLengthIgnored", interruptTransfer({kA, kB, kC}, 10), ZT_SUCCESS,
                     1},
        TransferCase{"DuplicatesInOneTransfer", interruptTransfer({kA, kA, kB}), ZT_SUCCESS, 2}),
    RowName());

TEST(InterruptTransferTest, DecodesFieldsLittleEndianAndSigned) {
    std::vector<TSEventQueueElement> records;
    ASSERT_EQ(parseInterruptTransfer(interruptTransfer({kA, kC}), records), ZT_SUCCESS);
    ASSERT_EQ(records.size(), 2u);
    // lParam -2 comes back negative while wParam 0xFFFF comes back as 65535, not -1.
    EXPECT_EQ(records[0], (TSEventQueueElement{0x1234, 7, 3}));
    EXPECT_EQ(records[1], (TSEventQueueElement{0x0001, -2, 0xFFFF}));
}

TEST(InterruptTransferTest, FullTransferOfDistinctRecordsFillsTheQueueExactly) {
    std::vector<Record> many;
    for (int i = 0; i < 511; ++i) {
        many.push_back({0x2000, i, 9});
    }
    EventQueue queue;
    // Filling the queue to capacity reports ZT_ERROR_QUEUE_OVERFLOW even though none of the 511
    // records was dropped.
    EXPECT_EQ(queueInterruptTransfer(queue, interruptTransfer(many)), ZT_ERROR_QUEUE_OVERFLOW);
    EXPECT_EQ(queue.size(), EventQueue::kCapacity);
}

TEST(EventQueueTest, OverflowKeepsTheFirstRecordThatFitsAndDropsTheRest) {
    EventQueue queue;
    fill(queue, 510);
    const std::vector<TSEventQueueElement> three{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    // 510 + 1 reaches 511; {2,2,2} and {3,3,3} are dropped, not swapped in for older ones.
    EXPECT_EQ(queue.appendRecords(three), ZT_ERROR_QUEUE_OVERFLOW);
    EXPECT_EQ(queue.size(), 511u);
    const auto all = elements(queue);
    EXPECT_EQ(all.back(), three[0]);
}

TEST(EventQueueTest, FullQueueTakesNothingUntilAnElementLeaves) {
    EventQueue queue;
    fill(queue, 511);
    const TSEventQueueElement record{9, 9, 9};
    EXPECT_EQ(queue.appendRecords(std::span(&record, 1)), ZT_ERROR_QUEUE_OVERFLOW);
    EXPECT_EQ(queue.size(), 511u);
    ASSERT_TRUE(queue.takeOldest());
    // With one element taken the record fits and is kept last, but the queue is full again, so the
    // status is still the overflow.
    EXPECT_EQ(queue.appendRecords(std::span(&record, 1)), ZT_ERROR_QUEUE_OVERFLOW);
    EXPECT_EQ(elements(queue).back(), record);
}

TEST(EventQueueTest, DuplicateIsQueuedAgainOnceTheFirstCopyIsDelivered) {
    EventQueue queue;
    const TSEventQueueElement record{0x1234, 7, 3};
    const TSEventQueueElement sameButValue{0x1234, 8, 3};
    EXPECT_EQ(queue.appendRecords(std::span(&record, 1)), ZT_SUCCESS);
    // An equal record already queued is not added again, while one differing only in lParam counts
    // as a different record.
    EXPECT_EQ(queue.appendRecords(std::span(&record, 1)), ZT_SUCCESS);
    EXPECT_EQ(queue.appendRecords(std::span(&sameButValue, 1)), ZT_SUCCESS);
    EXPECT_EQ(queue.size(), 2u);
    ASSERT_EQ(queue.takeOldest(), record);
    // Once the first copy has been taken, the same record is queued again, behind sameButValue.
    EXPECT_EQ(queue.appendRecords(std::span(&record, 1)), ZT_SUCCESS);
    EXPECT_EQ(elements(queue), (std::vector<TSEventQueueElement>{sameButValue, record}));
}

// ---- reservations -----------------------------------------------------------------------------
// A transaction's completion record must reach it whatever the queue holds and whoever drains
// it: not merged with an equal record, not bounced by a full queue, not handed out or flushed.

TEST(ReservationTest, EachReservationOfOneRegisterGetsARecordOfItsOwn) {
    auto queue = std::make_shared<EventQueue>();
    const TSEventQueueElement done{0x67FF, 1, 5};
    // Both reservations wait for eventId 0x67FF with qualifier 5.
    CompletionReservation first(queue, 0x67FF, 5);
    CompletionReservation second(queue, 0x67FF, 5);
    const std::vector<TSEventQueueElement> two{done, done};
    // Each of the two equal records goes to a reservation, so the queue receives nothing and the
    // append reports it empty.
    EXPECT_EQ(queue->appendRecords(two), ZT_ERROR_QUEUE_EMPTY);
    EXPECT_EQ(first.take(), done);
    EXPECT_EQ(second.take(), done);
    // A reservation gives its record out once; a second take returns nothing.
    EXPECT_FALSE(first.take());
    EXPECT_TRUE(queue->empty());
}

TEST(ReservationTest, FullQueueStillDeliversTheReservedRecordAndMarksTheDrop) {
    auto queue = std::make_shared<EventQueue>();
    fill(*queue, 511);
    CompletionReservation reservation(queue, 0x67FF, 5);
    const std::vector<TSEventQueueElement> records{{0x1, 1, 1}, {0x67FF, 1, 5}};
    // The reserved record gets past the full queue while {0x1, 1, 1} is dropped, which is what the
    // overflow status and the mark report.
    EXPECT_EQ(queue->appendRecords(records), ZT_ERROR_QUEUE_OVERFLOW);
    EXPECT_EQ(reservation.take(), (TSEventQueueElement{0x67FF, 1, 5}));
    EXPECT_EQ(queue->size(), 511u);
    EXPECT_TRUE(queue->takeOverflowMark());
    // takeOverflowMark reports a drop once and then clears it.
    EXPECT_FALSE(queue->takeOverflowMark());
}

TEST(ReservationTest, HandOutAndFlushNeverSeeAReservedRecord) {
    auto queue = std::make_shared<EventQueue>();
    CompletionReservation reservation(queue, 0x67FF, 5);
    const std::vector<TSEventQueueElement> records{{0x67FF, 1, 5}, {0x67FF, 1, 6}};
    EXPECT_EQ(queue->appendRecords(records), ZT_SUCCESS);
    // {0x67FF, 1, 6} differs in wParam, so the reservation leaves it in the queue for callers.
    EXPECT_EQ(queue->takeOldest(), (TSEventQueueElement{0x67FF, 1, 6}));
    EXPECT_FALSE(queue->takeMatching(0x67FF, 0, 5));
    queue->clear();
    // Neither the failed match nor clear reached the record the reservation holds.
    EXPECT_EQ(reservation.take(), (TSEventQueueElement{0x67FF, 1, 5}));
}

TEST(ReservationTest, ARecordAfterTheReservationEndedIsQueuedForCallers) {
    auto queue = std::make_shared<EventQueue>();
    { CompletionReservation gaveUp(queue, 0x67FF, 5); }
    const TSEventQueueElement late{0x67FF, 1, 5};
    EXPECT_EQ(queue->appendRecords(std::span(&late, 1)), ZT_SUCCESS);
    EXPECT_EQ(queue->takeOldest(), late);
}

struct MatchCase {
    const char* name;
    int32_t eventId;
    int32_t lParam;
    int32_t wParam;
    // taken is the element takeMatching should return, or nullopt when nothing matches.
    std::optional<TSEventQueueElement> taken;
};

class TakeMatchingTest : public ::testing::TestWithParam<MatchCase> {};

// Queue: {0x67FF,2,5} {0x67FF,1,5} {0x67FF,1,6} {0x1234,1,5}
TEST_P(TakeMatchingTest, RemovesTheOldestMatchAndKeepsTheOrderOfTheRest) {
    const MatchCase& c = GetParam();
    EventQueue queue;
    const std::vector<TSEventQueueElement> initial{
        {0x67FF, 2, 5}, {0x67FF, 1, 5}, {0x67FF, 1, 6}, {0x1234, 1, 5}};
    ASSERT_EQ(queue.appendRecords(initial), ZT_SUCCESS);
    EXPECT_EQ(queue.takeMatching(c.eventId, c.lParam, c.wParam), c.taken);
    // The expected rest is the initial queue with only the taken element removed, order kept.
    std::vector<TSEventQueueElement> rest = initial;
    if (c.taken) {
        rest.erase(std::find(rest.begin(), rest.end(), *c.taken));
    }
    EXPECT_EQ(elements(queue), rest);
}

// A zero lParam or wParam is not compared: (0, 5) takes the oldest record with wParam 5, {0x67FF,
// 2, 5}, and (1, 0) the oldest with lParam 1, {0x67FF, 1, 5}. Both zero match nothing, and an
// eventId or wParam above 16 bits is not cut down to match 0x67FF or 5.
INSTANTIATE_TEST_SUITE_P(
    Rules, TakeMatchingTest,
    ::testing::Values(MatchCase{"ByQualifier", 0x67FF, 0, 5, TSEventQueueElement{0x67FF, 2, 5}},
                      MatchCase{"ByValue", 0x67FF, 1, 0, TSEventQueueElement{0x67FF, 1, 5}},
                      MatchCase{"ByBoth", 0x67FF, 1, 6, TSEventQueueElement{0x67FF, 1, 6}},
                      MatchCase{"OtherEventId", 0x1234, 0, 5, TSEventQueueElement{0x1234, 1, 5}},
                      MatchCase{"BothZeroMatchesNothing", 0x67FF, 0, 0, std::nullopt},
                      MatchCase{"QualifierAbove16BitsNeverMatches", 0x67FF, 0, 0x10005,
                                std::nullopt},
                      MatchCase{"EventIdAbove16BitsNeverMatches", 0x167FF, 0, 5, std::nullopt},
                      MatchCase{"NoSuchQualifier", 0x67FF, 0, 7, std::nullopt}),
    RowName());

}  // namespace
}  // namespace tarvek::testing
