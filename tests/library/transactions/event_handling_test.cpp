// Catches faults in polling, ZtHandleEvent and ZtFlushEventQueue: an event delivered or
// dropped on the wrong status, a poll that keeps its locks (or takes none) around the
// transfer, a failed poll that leaves the endpoint bound, a flush that never ends on a
// silent, failing or chattering pipe, and sessions of one instrument that do not share their
// queue.
#include <gtest/gtest.h>

#include <thread>

#include "library/transactions/event_handling.h"
#include "library/transactions/interrupt_poll.h"
#include "library/transactions/register_transactions.h"
#include "tests/library/transactions/scripted_session.h"
#include "tests/test_names.h"

namespace tarvek::testing {
namespace {

using tarvek::testing::PrintTo;

// kOld is queued ahead of a call, and kNew arrives in an interrupt transfer, so the delivered
// fields tell which of the two came out.
const Record kOld{0x1000, 1, 1};
const Record kNew{0x2000, 2, 2};

// One handleEvent call: oldQueued puts kOld in the queue first, interrupt scripts the poll's reads
// (later reads time out), giveEventId false passes a null eventId, delivered is the expected
// output triple and left the queue afterwards, oldest first.
struct HandleCase {
    const char* name;
    bool oldQueued{};
    std::vector<ScriptedTransfer> interrupt{};  // then time-outs
    uint16_t eventHandling = 1;
    bool giveEventId = true;
    ZtStatus expected{};
    std::optional<Record> delivered{};
    std::vector<Record> left{};
};

class HandleEventTest : public ::testing::TestWithParam<HandleCase> {};

TEST_P(HandleEventTest, DeliversTheOldestWithThePollsStatus) {
    const HandleCase& c = GetParam();
    ScriptedSession s;
    s.attributes().eventHandlingEnabled = c.eventHandling;
    if (c.oldQueued) {
        const TSEventQueueElement old = element(kOld);
        ASSERT_EQ(s.queue->appendRecords(std::span(&old, 1)), ZT_SUCCESS);
    }
    s.device->reads[transport::INTERRUPT_IN_ENDPOINT].assign(c.interrupt.begin(),
                                                             c.interrupt.end());
    // Outputs start at -1 so an output handleEvent never wrote can be told from one it did.
    int32_t eventId = -1;
    int32_t lParam = -1;
    int32_t wParam = -1;
    EXPECT_EQ(handleEvent(s.port, s.handle, c.giveEventId ? &eventId : nullptr, &lParam, &wParam),
              c.expected);
    if (c.delivered) {
        EXPECT_EQ(eventId, c.delivered->eventId);
        EXPECT_EQ(lParam, c.delivered->lParam);
        EXPECT_EQ(wParam, c.delivered->wParam);
    } else {
        EXPECT_EQ(eventId, -1);
        EXPECT_EQ(lParam, -1);
    }
    std::vector<TSEventQueueElement> left;
    for (const Record& record : c.left) {
        left.push_back(element(record));
    }
    // drain empties the shared queue and returns what it held in order, so this checks both which
    // records the call queued and which one it removed.
    EXPECT_EQ(s.drain(), left);
    // Even a failed or time-out poll must release the interrupt endpoint.
    EXPECT_TRUE(s.device->bound.empty());
}

// The status is that of the poll, while the record delivered is the oldest in the queue: a
// time-out, a malformed transfer (length word 9) or a stalled read still hands out kOld, and the
// malformed transfer queues nothing. A time-out or an empty transfer on an empty queue gives
// ZT_ERROR_QUEUE_EMPTY instead. With events off nothing is polled into the queue or taken out. A
// null eventId fails with ZT_ERROR_PARAMETER2 only after the poll has queued kNew.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandleEventTest,
    ::testing::Values(HandleCase{.name = "NewRecordsDeliveredOldestFirst",
                                 .oldQueued = true,
                                 .interrupt = {{0, interruptTransfer({kNew})}},
                                 .expected = ZT_SUCCESS,
                                 .delivered = kOld,
                                 .left = {kNew}},
                      HandleCase{.name = "OldEventDeliveredWithTheTimeout",
                                 .oldQueued = true,
                                 .expected = ZT_ERROR_TIMEOUT,
                                 .delivered = kOld},
                      HandleCase{.name = "OldEventDeliveredWithTheMalformedWarning",
                                 .oldQueued = true,
                                 .interrupt = {{0, interruptTransfer({kNew}, 9)}},
                                 .expected = ZT_WARN_RAW_READ_PROTOCOL,
                                 .delivered = kOld},
                      HandleCase{.name = "OldEventDeliveredWithAFailedRead",
                                 .oldQueued = true,
                                 .interrupt = {{transport::TRANSPORT_STALL, {}}},
                                 .expected = ZT_ERROR_SYSTEM_ERROR,
                                 .delivered = kOld},
                      HandleCase{.name = "EmptyTransferEmptyQueue",
                                 .oldQueued = false,
                                 .interrupt = {{0, {}}},
                                 .expected = ZT_ERROR_QUEUE_EMPTY},
                      HandleCase{.name = "TimeoutEmptyQueue",
                                 .oldQueued = false,
                                 .expected = ZT_ERROR_QUEUE_EMPTY},
                      HandleCase{.name = "EventsOffLeaveTheQueue",
                                 .oldQueued = true,
                                 .interrupt = {{0, interruptTransfer({kNew})}},
                                 .eventHandling = 0,
                                 .expected = ZT_WARN_EVENTS_DISABLED,
                                 .left = {kOld}},
                      HandleCase{.name = "NullEventIdKeepsWhatThePollQueued",
                                 .oldQueued = false,
                                 .interrupt = {{0, interruptTransfer({kNew})}},
                                 .giveEventId = false,
                                 .expected = ZT_ERROR_PARAMETER2,
                                 .left = {kNew}}),
    RowName());

TEST(HandleEventTest, OptionalOutputsMayBeNull) {
    ScriptedSession s;
    // One transfer carrying two records; the first in it is the oldest and comes out.
    s.device->queueRead(transport::INTERRUPT_IN_ENDPOINT, interruptTransfer({kOld, kNew}));
    int32_t eventId = 0;
    EXPECT_EQ(handleEvent(s.port, s.handle, &eventId, nullptr, nullptr), ZT_SUCCESS);
    EXPECT_EQ(eventId, kOld.eventId);
    EXPECT_EQ(s.drain(), (std::vector<TSEventQueueElement>{element(kNew)}));
}

TEST(HandleEventTest, UnknownOrUnboundSessionTouchesNothing) {
    ScriptedSession s;
    int32_t eventId = 0;
    EXPECT_EQ(handleEvent(s.port, 0x4444, &eventId, nullptr, nullptr), ZT_ERROR_INVALID_OBJECT);
    s.port.setBound(s.handle, false);
    EXPECT_EQ(handleEvent(s.port, s.handle, &eventId, nullptr, nullptr),
              ZT_ERROR_DEVICE_DISCONNECTED);
    EXPECT_EQ(flushEventQueue(s.port, s.handle), ZT_ERROR_DEVICE_DISCONNECTED);
    // An empty bindCount shows that neither call tried to bind any endpoint.
    EXPECT_TRUE(s.device->bindCount.empty());
}

// 510 queued plus three polled: the first of the three makes 511 and the other two are dropped, so
// the call reports the overflow yet still delivers the oldest, {0x3000, 0, 0}. After that take,
// 510 remain with {1, 1, 1} last.
TEST(HandleEventTest, OverflowStillDeliversTheOldest) {
    ScriptedSession s;
    for (int i = 0; i < 510; ++i) {
        const TSEventQueueElement e{0x3000, i, 0};
        ASSERT_EQ(s.queue->appendRecords(std::span(&e, 1)), ZT_SUCCESS);
    }
    s.device->queueRead(transport::INTERRUPT_IN_ENDPOINT,
                        interruptTransfer({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}));
    int32_t eventId = 0;
    int32_t lParam = -1;
    EXPECT_EQ(handleEvent(s.port, s.handle, &eventId, &lParam, nullptr), ZT_ERROR_QUEUE_OVERFLOW);
    EXPECT_EQ(eventId, 0x3000);
    EXPECT_EQ(lParam, 0);
    const auto left = s.drain();
    ASSERT_EQ(left.size(), 510u);
    EXPECT_EQ(left.back(), (TSEventQueueElement{1, 1, 1}));
}

// ---- the poll's locks and binding -------------------------------------------------------------

TEST(PollTest, HoldsAccessMutexAndListLockOnlyForTheTransfer) {
    ScriptedSession s;
    s.device->queueRead(transport::INTERRUPT_IN_ENDPOINT, interruptTransfer({kNew}));
    bool mutexFreeDuringRead = true;
    bool listLockFreeDuringRead = true;
    // onRead runs while the transfer is in progress, so the checks inside it see the locks as the
    // poll holds them during the read.
    s.device->onRead = [&](uint8_t) {
        mutexFreeDuringRead = freeForOthers(s.mutex.mutex());
        // The list lock is tried from another thread, since the poll runs on this one; the lock is
        // given straight back if it was taken.
        std::thread other([&] {
            listLockFreeDuringRead = s.port.listLock().try_lock();
            if (listLockFreeDuringRead) {
                s.port.listLock().unlock();
            }
        });
        other.join();
    };
    SessionLink link;
    ASSERT_EQ(s.port.resolve(s.handle, link), ZT_SUCCESS);
    EXPECT_EQ(pollInterruptPipe(s.port, s.handle, link), ZT_SUCCESS);
    EXPECT_FALSE(mutexFreeDuringRead);
    EXPECT_FALSE(listLockFreeDuringRead);
    // Once the poll returns, the mutex, the list lock and the endpoint are all free again.
    EXPECT_TRUE(freeForOthers(s.mutex.mutex()));
    EXPECT_TRUE(s.port.listLock().try_lock());
    s.port.listLock().unlock();
    EXPECT_TRUE(s.device->bound.empty());
}

// bindAttempts is how many times the interrupt-in endpoint should be bound; 2 means one retry
// after a refused bind.
struct PollFailureCase {
    const char* name;
    std::vector<TransportStatus> binds;
    TransportStatus reset;
    std::vector<ScriptedTransfer> reads;
    ZtStatus expected;
    int bindAttempts;
};

class PollFailureTest : public ::testing::TestWithParam<PollFailureCase> {};

TEST_P(PollFailureTest, MapsTheFailureAndGivesEverythingBack) {
    const PollFailureCase& c = GetParam();
    ScriptedSession s;
    // With snooze 3 the pause before a second bind is at least 10 × 3 = 30 ms on the port's
    // virtual clock, which is read just below.
    s.port.snooze = 3;
    s.device->bindResults.assign(c.binds.begin(), c.binds.end());
    s.device->resetResult = c.reset;
    s.device->reads[transport::INTERRUPT_IN_ENDPOINT].assign(c.reads.begin(), c.reads.end());
    const uint64_t start = s.port.virtualClock().nowMs();
    SessionLink link;
    ASSERT_EQ(s.port.resolve(s.handle, link), ZT_SUCCESS);
    EXPECT_EQ(pollInterruptPipe(s.port, s.handle, link), c.expected);
    EXPECT_EQ(s.device->bindCount[transport::INTERRUPT_IN_ENDPOINT], c.bindAttempts);
    if (c.bindAttempts == 2) {  // 10 × SnoozeTimer before the second bind
        EXPECT_GE(s.port.virtualClock().nowMs() - start, 30u);
    }
    EXPECT_TRUE(s.device->bound.empty());
    EXPECT_TRUE(freeForOthers(s.mutex.mutex()));
}

// Unlike a write, the poll retries a refused bind only once: bound elsewhere once then free
// succeeds on the second bind, bound elsewhere twice gives ZT_ERROR_SYSTEM_ERROR. A vanished
// device on bind or read, or a failed reset, maps to ZT_ERROR_SYSTEM_ERROR, and no scripted read
// means a time-out.
INSTANTIATE_TEST_SUITE_P(
    Failures, PollFailureTest,
    ::testing::Values(
        PollFailureCase{"BoundElsewhereThenFree",
                        {transport::TRANSPORT_PIPE_BOUND},
                        0,
                        {{0, interruptTransfer({kNew})}},
                        ZT_SUCCESS,
                        2},
        PollFailureCase{"BoundElsewhereTwice",
                        {transport::TRANSPORT_PIPE_BOUND, transport::TRANSPORT_PIPE_BOUND},
                        0,
                        {},
                        ZT_ERROR_SYSTEM_ERROR,
                        2},
        PollFailureCase{
            "BindRemoved", {transport::TRANSPORT_NOT_PRESENT}, 0, {}, ZT_ERROR_SYSTEM_ERROR, 1},
        PollFailureCase{"ResetFails", {}, transport::TRANSPORT_STALL, {}, ZT_ERROR_SYSTEM_ERROR, 1},
        PollFailureCase{"ReadTimesOut", {}, 0, {}, ZT_ERROR_TIMEOUT, 1},
        PollFailureCase{"ReadRemoved",
                        {},
                        0,
                        {{transport::TRANSPORT_NOT_PRESENT, {}}},
                        ZT_ERROR_SYSTEM_ERROR,
                        1}),
    RowName());

TEST(PollTest, SessionUnboundMeanwhileIsNotPolled) {
    ScriptedSession s;
    SessionLink link;
    ASSERT_EQ(s.port.resolve(s.handle, link), ZT_SUCCESS);
    s.port.setBound(s.handle, false);
    // The session was bound when resolved but not when polled; the poll looks again and binds
    // nothing.
    EXPECT_EQ(pollInterruptPipe(s.port, s.handle, link), ZT_ERROR_DEVICE_DISCONNECTED);
    EXPECT_TRUE(s.device->bindCount.empty());
}

// ---- flush ------------------------------------------------------------------------------------

struct FlushCase {
    // polls is the number of reads the flush should make on the interrupt endpoint before it
    // stops.
    const char* name;
    std::vector<ScriptedTransfer> interrupt;  // then time-outs
    ZtStatus expected;
    int polls;
};

class FlushTest : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FlushTest, EndsWithAnEmptyQueue) {
    const FlushCase& c = GetParam();
    ScriptedSession s;
    const TSEventQueueElement old = element(kOld);
    ASSERT_EQ(s.queue->appendRecords(std::span(&old, 1)), ZT_SUCCESS);
    s.device->reads[transport::INTERRUPT_IN_ENDPOINT].assign(c.interrupt.begin(),
                                                             c.interrupt.end());
    EXPECT_EQ(flushEventQueue(s.port, s.handle), c.expected);
    EXPECT_EQ(s.device->readCount[transport::INTERRUPT_IN_ENDPOINT], c.polls);
    // Every case, failing ones included, ends with kOld gone from the queue.
    EXPECT_TRUE(s.queue->empty());
}

std::vector<ScriptedTransfer> chatter(int count) {
    std::vector<ScriptedTransfer> transfers;
    for (int i = 0; i < count; ++i) {
        // Each record has its own lParam, so none is merged with an earlier equal one, and the
        // third field gives the transfer its 100 ms.
        transfers.push_back({0, interruptTransfer({{0x5000, i, 0}}), 100});
    }
    return transfers;
}

// An empty transfer ends the flush with success after the records before it (3 reads). A time-out,
// a stall or a malformed transfer ends it on that read with its status, so the second stall and
// the empty transfer after the malformed one are never read.
INSTANTIATE_TEST_SUITE_P(
    Pipes, FlushTest,
    ::testing::Values(
        FlushCase{"TwoTransfersThenSilence",
                  {{0, interruptTransfer({kNew})}, {0, interruptTransfer({kOld})}, {0, {}}},
                  ZT_SUCCESS,
                  3},
        FlushCase{"SilentPipeTimesOutOnce", {}, ZT_ERROR_TIMEOUT, 1},
        FlushCase{"RecordsThenSilentPipe", {{0, interruptTransfer({kNew})}}, ZT_ERROR_TIMEOUT, 2},
        FlushCase{"FailingPipe",
                  {{transport::TRANSPORT_STALL, {}}, {transport::TRANSPORT_STALL, {}}},
                  ZT_ERROR_SYSTEM_ERROR,
                  1},
        FlushCase{"MalformedTransfer",
                  {{0, interruptTransfer({kNew}, 9)}, {0, {}}},
                  ZT_WARN_RAW_READ_PROTOCOL,
                  1},
        // 100 ms per transfer: the default 10 s time-out cuts the flush off after 100 polls.
        FlushCase{"EndlessRecordsCutOffAfterTheTimeout", chatter(300), ZT_ERROR_TIMEOUT, 100}),
    RowName());

TEST(FlushTest, EventsOffLeaveTheQueueAsItIs) {
    ScriptedSession s;
    s.attributes().eventHandlingEnabled = 0;
    const TSEventQueueElement old = element(kOld);
    ASSERT_EQ(s.queue->appendRecords(std::span(&old, 1)), ZT_SUCCESS);
    // With events off the flush reports the warning and leaves kOld in place.
    EXPECT_EQ(flushEventQueue(s.port, s.handle), ZT_WARN_EVENTS_DISABLED);
    EXPECT_EQ(s.queue->size(), 1u);
}

// ---- sessions of one instrument ---------------------------------------------------------------

TEST(SharedQueueTest, EventPolledByOneSessionIsHandedOutByAnother) {
    ScriptedSession s;
    // The second session shares the first one's device, queue and mutex.
    const int32_t second = s.port.addSession(s.device, s.queue, s.mutex.mutex());
    s.device->acknowledge = 1;
    // The instrument reports another event together with the completion of the first
    // session's command.
    s.device->queueRead(transport::INTERRUPT_IN_ENDPOINT, interruptTransfer({kNew}));
    // The read made for the first session's command brings in kNew, which goes to the shared
    // queue.
    EXPECT_EQ(sendCommand(s.port, s.handle, 5), ZT_SUCCESS);
    int32_t eventId = 0;
    int32_t lParam = 0;
    // The second session's own poll times out, yet it hands out kNew from the shared queue with
    // that time-out status.
    EXPECT_EQ(handleEvent(s.port, second, &eventId, &lParam, nullptr), ZT_ERROR_TIMEOUT);
    EXPECT_EQ(eventId, kNew.eventId);
    EXPECT_EQ(lParam, kNew.lParam);
    EXPECT_TRUE(s.queue->empty());
}

}  // namespace
}  // namespace tarvek::testing
