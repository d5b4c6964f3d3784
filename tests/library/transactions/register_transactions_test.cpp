// Catches faults in register transactions: the wrong wire format (ids not cut to 16 bits,
// channel lost), completion events matched by the wrong rules (acknowledge judged outside
// waitForCompletion 1, ids 0 or above 65535 matching, other sessions' events consumed), waits
// that touch the pipe when told not to, read results spoiled by warnings, status words built
// from missing bytes, transfer failures mapped to the wrong status, and a write retry that
// stops too early, never ends, or keeps using the connection of an unplugged instrument.
#include <gtest/gtest.h>

#include <vector>

#include "library/transactions/register_transactions.h"
#include "tests/library/transactions/scripted_session.h"
#include "tests/test_names.h"

namespace tarvek::testing {
namespace {

using tarvek::testing::PrintTo;

// The completion event id every ScriptedSession is given below unless a row sets another one.
constexpr uint16_t kCompletion = 0x67FF;

// ---- completion matching ----------------------------------------------------------------------

struct CompletionCase {
    const char* name;
    // The rows show the acknowledge value judged only when this is 1 and checkAcknowledge is also
    // 1.
    uint16_t waitForCompletion = 1;
    uint16_t checkAcknowledge = 0;
    uint16_t completionEventId = kCompletion;
    uint16_t skipCompletionWait = 0;
    uint16_t eventHandling = 1;
    int32_t regId = 5;
    std::vector<Bytes> interrupt{};  // transfers on 0x83; afterwards 0-byte transfers, 1 s apart
    ZtStatus expected{};
    // Records are compared in order, so both the consumed record and the relative order of the
    // rest count.
    std::vector<Record> left{};  // what stays queued
    // True when the interrupt-in endpoint was bound at least once during the call.
    bool pipeTouched = true;
};

class CompletionTest : public ::testing::TestWithParam<CompletionCase> {};

// Configures one session from the row, queues the row's interrupt transfers, writes two bytes to
// register regId on channel 0, then checks the status, the leftover queue and the endpoint
// bindings.
TEST_P(CompletionTest, SetRegisterEndsAsTheQueuedEventsDecide) {
    const CompletionCase& c = GetParam();
    ScriptedSession s;
    s.attributes().waitForCompletion = c.waitForCompletion;
    s.attributes().checkAcknowledge = c.checkAcknowledge;
    s.attributes().completionEventId = c.completionEventId;
    s.attributes().skipCompletionWait = c.skipCompletionWait;
    s.attributes().eventHandlingEnabled = c.eventHandling;
    for (const Bytes& transfer : c.interrupt) {
        s.device->queueRead(transport::INTERRUPT_IN_ENDPOINT, transfer);
    }
    // With the default session timeout, an unmatched wait keeps reading these empty transfers
    // until time runs out, which is how the timeout rows end.
    s.device->idleDelayMs = 1000;
    const uint8_t data[2] = {1, 2};

    EXPECT_EQ(setRegister(s.port, s.handle, c.regId, 0, data, 2), c.expected);

    std::vector<TSEventQueueElement> left;
    for (const Record& record : c.left) {
        left.push_back(element(record));
    }
    EXPECT_EQ(s.drain(), left);
    EXPECT_EQ(s.device->bindCount[transport::INTERRUPT_IN_ENDPOINT] > 0, c.pipeTouched);
    // Every endpoint binding taken during the call must be released by its end, whichever way it
    // ended.
    EXPECT_TRUE(s.device->bound.empty());
}

// Records carry event id, value and register id, as the rows use them. kDone5 carries value 2,
// which fails an acknowledge check, and kAck5 carries value 1, which passes it.
const Record kDone5{kCompletion, 2, 5};
const Record kAck5{kCompletion, 1, 5};
// Its event id never equals the session's completion id, so it must survive every wait untouched.
const Record kOther{0x1234, 7, 5};

// In OtherCompletionIdIsJudgedAsTheSessionsOwn the session's id is 0x1111, so {0x1111, 2, 5} is
// the match and its value 2 fails the check. kAck5 is then just another event and stays queued. In
// EventInALaterTransfer the wait reads past an empty transfer and one holding only kOther before
// kAck5 ends it.
INSTANTIATE_TEST_SUITE_P(
    Rules, CompletionTest,
    ::testing::Values(CompletionCase{.name = "DefaultsTakeAnyValueAndLeaveOthers",
                                     .interrupt = {interruptTransfer({kOther, kDone5})},
                                     .expected = ZT_SUCCESS,
                                     .left = {kOther}},
                      CompletionCase{.name = "AcknowledgeCheckedRejectsValue2",
                                     .checkAcknowledge = 1,
                                     .interrupt = {interruptTransfer({kDone5})},
                                     .expected = ZT_ERROR_NOT_ACKNOWLEDGED},
                      CompletionCase{.name = "AcknowledgeCheckedAcceptsValue1",
                                     .checkAcknowledge = 1,
                                     .interrupt = {interruptTransfer({kAck5})},
                                     .expected = ZT_SUCCESS},
                      CompletionCase{.name = "AcknowledgeNotJudgedAtWait2",
                                     .waitForCompletion = 2,
                                     .checkAcknowledge = 1,
                                     .interrupt = {interruptTransfer({kDone5})},
                                     .expected = ZT_SUCCESS},
                      CompletionCase{.name = "AcknowledgeNotJudgedAtCheck2",
                                     .checkAcknowledge = 2,
                                     .interrupt = {interruptTransfer({kDone5})},
                                     .expected = ZT_SUCCESS},
                      CompletionCase{.name = "RegisterZeroNeverMatches",
                                     .regId = 0,
                                     .interrupt = {interruptTransfer({{kCompletion, 1, 0}})},
                                     .expected = ZT_ERROR_TIMEOUT,
                                     .left = {{kCompletion, 1, 0}}},
                      // Cut to 16 bits it would write register 5; refused before any transfer.
                      CompletionCase{.name = "RegisterAbove65535Refused",
                                     .regId = 0x10005,
                                     .interrupt = {interruptTransfer({kAck5})},
                                     .expected = ZT_ERROR_PARAMETER2,
                                     .pipeTouched = false},
                      CompletionCase{.name = "OtherCompletionIdLeavesRecordsQueued",
                                     .completionEventId = 0x1111,
                                     .interrupt = {interruptTransfer({kAck5})},
                                     .expected = ZT_ERROR_TIMEOUT,
                                     .left = {kAck5}},
                      CompletionCase{.name = "OtherCompletionIdIsJudgedAsTheSessionsOwn",
                                     .checkAcknowledge = 1,
                                     .completionEventId = 0x1111,
                                     .interrupt = {interruptTransfer({kAck5, {0x1111, 2, 5}})},
                                     .expected = ZT_ERROR_NOT_ACKNOWLEDGED,
                                     .left = {kAck5}},
                      CompletionCase{.name = "WaitZeroEndsAfterOneGoodPoll",
                                     .waitForCompletion = 0,
                                     .interrupt = {interruptTransfer({kAck5})},
                                     .expected = ZT_SUCCESS,
                                     .left = {kAck5}},
                      CompletionCase{.name = "WaitZeroStillReportsAFailedPoll",
                                     .waitForCompletion = 0,
                                     .interrupt = {interruptTransfer({kAck5}, 9)},
                                     .expected = ZT_WARN_RAW_READ_PROTOCOL},
                      CompletionCase{.name = "SkipLeavesThePipeUntouched",
                                     .skipCompletionWait = 1,
                                     .interrupt = {interruptTransfer({kAck5})},
                                     .expected = ZT_SUCCESS,
                                     .pipeTouched = false},
                      CompletionCase{.name = "EventsOffWarnsWithoutTouchingThePipe",
                                     .eventHandling = 0,
                                     .interrupt = {interruptTransfer({kAck5})},
                                     .expected = ZT_WARN_EVENTS_DISABLED,
                                     .pipeTouched = false},
                      CompletionCase{.name = "EventInALaterTransfer",
                                     .interrupt = {Bytes{}, interruptTransfer({kOther}),
                                                   interruptTransfer({kAck5})},
                                     .expected = ZT_SUCCESS,
                                     .left = {kOther}},
                      CompletionCase{.name = "MalformedTransferEndsTheWait",
                                     .interrupt = {interruptTransfer({kAck5}, 4091)},
                                     .expected = ZT_WARN_RAW_READ_PROTOCOL}),
    RowName());

// Without idle delay the first interrupt read already times out, and the wait reports that timeout
// after one read instead of polling again.
TEST(CompletionTest, SilentPipeEndsWithTimeoutOfThePoll) {
    ScriptedSession s;  // no idle transfers: every read times out
    EXPECT_EQ(sendCommand(s.port, s.handle, 5), ZT_ERROR_TIMEOUT);
    EXPECT_EQ(s.device->readCount[transport::INTERRUPT_IN_ENDPOINT], 1);
}

// With a 5000 ms timeout and empty transfers 1000 ms apart, the wait reads 5000 / 1000 = 5 times
// before giving up.
TEST(CompletionTest, WaitGivesUpAfterTheSessionTimeoutOfEmptyTransfers) {
    ScriptedSession s;
    s.device->idleDelayMs = 1000;
    s.attributes().timeoutMs = 5000;
    EXPECT_EQ(sendCommand(s.port, s.handle, 5), ZT_ERROR_TIMEOUT);
    EXPECT_EQ(s.device->readCount[transport::INTERRUPT_IN_ENDPOINT], 5);
}

// ---- read results -----------------------------------------------------------------------------

struct ReadResultCase {
    const char* name;
    uint16_t eventHandling;
    uint16_t checkAcknowledge;
    Bytes interrupt;
    // The reply is 3 bytes while the buffer holds 8. A count of 3 therefore proves the reply
    // length, not the buffer size, is returned.
    ZtStatus expected;  // with a 3-byte reply
};

class ReadResultTest : public ::testing::TestWithParam<ReadResultCase> {};

// Runs each row through both getRegister and getDeviceCaps, each on a fresh session. A successful
// or merely warned wait yields the byte count, and only a failed wait replaces it.
TEST_P(ReadResultTest, ByteCountUnlessTheWaitFailed) {
    const ReadResultCase& c = GetParam();
    for (bool caps : {false, true}) {
        ScriptedSession s;
        s.attributes().eventHandlingEnabled = c.eventHandling;
        s.attributes().checkAcknowledge = c.checkAcknowledge;
        s.device->inReplies.push_back({transport::TRANSPORT_SUCCESS, {7, 8, 9}});
        s.device->queueRead(transport::INTERRUPT_IN_ENDPOINT, c.interrupt);
        uint8_t value[8] = {};
        const ZtStatus result = caps ? getDeviceCaps(s.port, s.handle, 5, 0, value, 8)
                                     : getRegister(s.port, s.handle, 5, 0, value, 8);
        EXPECT_EQ(result, c.expected) << (caps ? "caps" : "register");
        EXPECT_EQ(value[2], 9);  // the reply stays in the buffer whatever the wait said
    }
}

// EventsOffGiveTheCount queues no interrupt transfer, so with events disabled the read must not
// wait at all. WarningDropped uses the malformed transfer that produced ZT_WARN_RAW_READ_PROTOCOL
// for a write, yet the read still returns 3.
INSTANTIATE_TEST_SUITE_P(
    Results, ReadResultTest,
    ::testing::Values(ReadResultCase{"Completed", 1, 0, interruptTransfer({kDone5}), 3},
                      ReadResultCase{"EventsOffGiveTheCount", 0, 0, {}, 3},
                      ReadResultCase{"WarningDropped", 1, 0, interruptTransfer({kAck5}, 9), 3},
                      ReadResultCase{"NotAcknowledged", 1, 1, interruptTransfer({kDone5}),
                                     ZT_ERROR_NOT_ACKNOWLEDGED}),
    RowName());

// ---- wire format and status word --------------------------------------------------------------

TEST(RegisterWireTest, IdsAndChannelsTravelInTheirFields) {
    ScriptedSession s;
    s.attributes().skipCompletionWait = 1;
    // Three replies, one each for the getRegister, getDeviceCaps and getStatus calls below. The
    // last one, {1, 0}, becomes status word 1 with its first byte taken as the low byte.
    s.device->inReplies = {{0, {1}}, {0, {1}}, {0, {1, 0}}};
    const uint8_t data[3] = {0xA, 0xB, 0xC};
    uint8_t in[4] = {};
    // Beyond 16 bits an id or channel would address another register: refused, nothing sent.
    EXPECT_EQ(setRegister(s.port, s.handle, 0x12345, 2, data, 3), ZT_ERROR_PARAMETER2);
    EXPECT_EQ(setRegister(s.port, s.handle, 0x2345, 0x10002, data, 3), ZT_ERROR_PARAMETER3);
    EXPECT_EQ(getRegister(s.port, s.handle, 0x10010, 3, in, 4), ZT_ERROR_PARAMETER2);
    EXPECT_EQ(getDeviceCaps(s.port, s.handle, 0x2200, -1, in, 4), ZT_ERROR_PARAMETER3);
    EXPECT_EQ(sendCommand(s.port, s.handle, -1), ZT_ERROR_PARAMETER2);
    // Every refused call must be rejected before any vendor request is made.
    ASSERT_TRUE(s.device->vendorCalls.empty());
    ASSERT_EQ(setRegister(s.port, s.handle, 0x2345, 0x0002, data, 3), ZT_SUCCESS);
    ASSERT_EQ(sendCommand(s.port, s.handle, 0x7007), ZT_SUCCESS);
    // Each read returns the byte count of its one-byte reply, 1, not the 4-byte buffer size.
    ASSERT_EQ(getRegister(s.port, s.handle, 0x0010, 3, in, 4), 1);
    ASSERT_EQ(getDeviceCaps(s.port, s.handle, 0x2200, 0, in, 4), 1);
    ASSERT_EQ(getStatus(s.port, s.handle), 1);

    const auto& calls = s.device->vendorCalls;
    ASSERT_EQ(calls.size(), 5u);
    // Writes and commands are out requests, with the command carried as value, index 0 and no
    // payload. Reads are in requests whose length is the caller's buffer size. The status read
    // asks for 2 bytes with its own fixed value.
    const struct {
        bool in;
        uint16_t value, index;
        uint32_t length;
    } expected[] = {{false, 0x2345, 0x0002, 3},
                    {false, 0x7007, 0, 0},
                    {true, 0x0010, 3, 4},
                    {true, 0x2200, 0, 4},
                    {true, 0x0200, 0, 2}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Every one of the five calls uses the same request code, so only value, index, direction
        // and length tell them apart.
        EXPECT_EQ(calls[i].request.request, 0x35) << i;
        EXPECT_EQ(calls[i].in, expected[i].in) << i;
        EXPECT_EQ(calls[i].request.value, expected[i].value) << i;
        EXPECT_EQ(calls[i].request.index, expected[i].index) << i;
        EXPECT_EQ(calls[i].length, expected[i].length) << i;
    }
    EXPECT_EQ(calls[0].data, (Bytes{0xA, 0xB, 0xC}));
}

// The device offers 70000 bytes into a 70000-byte buffer, yet the request length is capped at
// 65535, and the returned count matches that cap.
TEST(RegisterWireTest, ReadsAskForAt65535Bytes) {
    ScriptedSession s;
    s.attributes().skipCompletionWait = 1;
    s.device->inReplies = {{0, Bytes(70000, 1)}};
    std::vector<uint8_t> value(70000);
    EXPECT_EQ(getRegister(s.port, s.handle, 1, 0, value.data(), 70000), 65535);
    EXPECT_EQ(s.device->vendorCalls.at(0).length, 65535u);
}

// Worked case: reply {0x34, 0x12} gives 0x34 + 0x12 × 256 = 0x1234. An empty reply gives 0, and a
// single byte gives just that low byte.
TEST(RegisterWireTest, StatusWordTakesTheFirstByteAsLowAndMissingBytesAsZero) {
    const struct {
        Bytes reply;
        ZtStatus word;
    } cases[] = {{{}, 0}, {{0x34}, 0x34}, {{0x34, 0x12}, 0x1234}, {{0xFF, 0xFF}, 0xFFFF}};
    for (const auto& c : cases) {
        ScriptedSession s;
        s.device->acknowledge = 1;
        s.device->inReplies.push_back({0, c.reply});
        EXPECT_EQ(getStatus(s.port, s.handle), c.word) << c.reply.size() << " bytes";
    }
}

// ---- entry checks and transfer failures -------------------------------------------------------

TEST(RegisterEntryTest, ChecksInOrderSessionBufferSizeBarrierConnection) {
    // Checks the order of rejections. An unknown handle wins over a null buffer, a null buffer
    // wins over a negative size, and sizes of -1 or 65536 are refused while a null buffer with
    // size 0 is allowed. A missing access mutex wins over a missing connection, and an unbound
    // session reports disconnection.
    ScriptedSession s;
    s.attributes().skipCompletionWait = 1;
    const uint8_t data[1] = {};
    EXPECT_EQ(setRegister(s.port, 0x7777, 1, 0, nullptr, 3), ZT_ERROR_INVALID_OBJECT);
    EXPECT_EQ(setRegister(s.port, s.handle, 1, 0, nullptr, 3), ZT_ERROR_NULL_POINTER);
    EXPECT_EQ(setRegister(s.port, s.handle, 1, 0, nullptr, -1), ZT_ERROR_NULL_POINTER);
    EXPECT_EQ(setRegister(s.port, s.handle, 1, 0, data, -1), ZT_ERROR_USER_BUFFER);
    EXPECT_EQ(getRegister(s.port, s.handle, 1, 0, const_cast<uint8_t*>(data), -1),
              ZT_ERROR_USER_BUFFER);
    const std::vector<uint8_t> huge(65536);
    EXPECT_EQ(setRegister(s.port, s.handle, 1, 0, huge.data(), 65536), ZT_ERROR_USER_BUFFER);
    EXPECT_EQ(setRegister(s.port, s.handle, 1, 0, nullptr, 0), ZT_SUCCESS);
    // Only the zero-length write reached the device. Each rejected call stopped before
    // transferring.
    EXPECT_TRUE(s.device->vendorCalls.size() == 1);

    s.port.link(s.handle).usbDevice = nullptr;
    EXPECT_EQ(sendCommand(s.port, s.handle, 1), ZT_ERROR_DEVICE_DISCONNECTED);
    s.port.link(s.handle).accessMutex = nullptr;  // the barrier comes before the connection
    EXPECT_EQ(sendCommand(s.port, s.handle, 1), ZT_ERROR_SYSTEM_ERROR);
    s.port.setBound(s.handle, false);
    EXPECT_EQ(getStatus(s.port, s.handle), ZT_ERROR_DEVICE_DISCONNECTED);
}

// A capability read waits for the access mutex as a register read does: without it another
// program's poll could take its completion record.
TEST(RegisterEntryTest, CapabilitiesNeedTheAccessMutexAsRegistersDo) {
    ScriptedSession s;
    s.attributes().skipCompletionWait = 1;
    s.device->inReplies = {{0, {1, 2}}, {0, {1, 2}}};
    uint8_t value[2] = {};
    // The first read succeeds with the 2-byte reply. After the mutex is removed, both reads fail
    // before transferring, leaving one vendor call.
    EXPECT_EQ(getDeviceCaps(s.port, s.handle, 3, 0, value, 2), 2);
    s.port.link(s.handle).accessMutex = nullptr;
    EXPECT_EQ(getDeviceCaps(s.port, s.handle, 3, 0, value, 2), ZT_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(getRegister(s.port, s.handle, 3, 0, value, 2), ZT_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(s.device->vendorCalls.size(), 1u);
}

struct FailureCase {
    const char* name;
    TransportStatus transfer;
    // Reads make a single transfer and never call updateDeviceList.
    ZtStatus read;   // getRegister, getDeviceCaps, getStatus: no retry
    ZtStatus write;  // setRegister after its retries
};

class TransferFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Reads fail after exactly one transfer each with no device-list update. The write goes through
// its retry rounds, refreshing the device list, and never binds the interrupt pipe because no
// transfer succeeded. NoResponse splits the two: a plain system error for reads, a disconnection
// for the retried write.
TEST_P(TransferFailureTest, MapsTheTransportStatus) {
    const FailureCase& c = GetParam();
    {
        ScriptedSession s;
        s.device->inReplies = {{c.transfer, {}}, {c.transfer, {}}, {c.transfer, {}}};
        uint8_t value[4];
        EXPECT_EQ(getRegister(s.port, s.handle, 1, 0, value, 4), c.read);
        EXPECT_EQ(getDeviceCaps(s.port, s.handle, 1, 0, value, 4), c.read);
        EXPECT_EQ(getStatus(s.port, s.handle), c.read);
        EXPECT_EQ(s.device->vendorCalls.size(), 3u);
        EXPECT_EQ(s.port.updates(), 0);
    }
    {
        ScriptedSession s;
        // 1000 failures outlast the default retry window, which uses 101 transfers per the Default
        // window row.
        s.device->outResults.assign(1000, c.transfer);
        EXPECT_EQ(sendCommand(s.port, s.handle, 1), c.write);
        EXPECT_GT(s.port.updates(), 0);
        EXPECT_EQ(s.device->bindCount[transport::INTERRUPT_IN_ENDPOINT], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, TransferFailureTest,
    ::testing::Values(FailureCase{"NotPresent", transport::TRANSPORT_NOT_PRESENT,
                                  ZT_ERROR_DEVICE_DISCONNECTED, ZT_ERROR_DEVICE_DISCONNECTED},
                      FailureCase{"NoResponse", transport::TRANSPORT_NO_RESPONSE,
                                  ZT_ERROR_SYSTEM_ERROR, ZT_ERROR_DEVICE_DISCONNECTED},
                      FailureCase{"Stall", transport::TRANSPORT_STALL, ZT_ERROR_SYSTEM_ERROR,
                                  ZT_ERROR_SYSTEM_ERROR},
                      FailureCase{"Failure", transport::TRANSPORT_FAILURE, ZT_ERROR_SYSTEM_ERROR,
                                  ZT_ERROR_SYSTEM_ERROR}),
    RowName());

// A single scripted timeout is enough. A read that retried would find no second reply.
TEST(RegisterTimeoutTest, ReadTimeoutIsASystemErrorWithoutRetry) {
    ScriptedSession s;
    s.device->inReplies = {{transport::TRANSPORT_TIMEOUT, {}}};
    uint8_t value[4];
    EXPECT_EQ(getRegister(s.port, s.handle, 1, 0, value, 4), ZT_ERROR_SYSTEM_ERROR);
}

// A timed-out write is treated as possibly delivered. There is no update round and no second
// transfer, and the completion wait then finds kAck5.
TEST(RegisterTimeoutTest, WriteTimeoutGoesStraightToTheCompletionWait) {
    ScriptedSession s;
    s.device->outResults = {transport::TRANSPORT_TIMEOUT};
    s.device->queueRead(transport::INTERRUPT_IN_ENDPOINT, interruptTransfer({kAck5}));
    EXPECT_EQ(sendCommand(s.port, s.handle, 5), ZT_SUCCESS);
    EXPECT_EQ(s.port.updates(), 0);
    EXPECT_EQ(s.device->vendorCalls.size(), 1u);
}

// ---- the write retry --------------------------------------------------------------------------

struct WindowCase {
    const char* name;
    uint32_t timeoutMs;
    int32_t snooze;
    // Each round adds one more transfer, so vendorCalls ends at updates + 1.
    int updates;  // rounds of pause, update, pause before the window closed
};

class RetryWindowTest : public ::testing::TestWithParam<WindowCase> {};

// The window is timeoutMs + 10000 computed in 32 bits, and each round costs 200 ms × snooze.
// Default gives 20000 / 200 = 100 rounds. Snooze 0 costs like snooze 1, and snooze 5 gives 10000 /
// 1000 = 10. 0xFFFFFFFF + 10000 wraps to 9999, giving 50 rounds. 0xFFFFD8F0 + 10000 wraps to 0,
// yet one round still runs.
TEST_P(RetryWindowTest, RetriesUntilTimeoutPlus10sInUnsigned32Bits) {
    const WindowCase& c = GetParam();
    ScriptedSession s;
    s.port.snooze = c.snooze;
    s.attributes().timeoutMs = c.timeoutMs;
    s.device->outResults.assign(100000, transport::TRANSPORT_NOT_PRESENT);
    EXPECT_EQ(sendCommand(s.port, s.handle, 5), ZT_ERROR_DEVICE_DISCONNECTED);
    EXPECT_EQ(s.port.updates(), c.updates);
    EXPECT_EQ(static_cast<int>(s.device->vendorCalls.size()), c.updates + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, RetryWindowTest,
    ::testing::Values(
        // Each round pauses twice for 100 ms × snooze.
        WindowCase{"Default", 10000, 1, 100}, WindowCase{"ZeroTimeout", 0, 1, 50},
        WindowCase{"SnoozeZeroPauses100ms", 0, 0, 50}, WindowCase{"Snooze5", 0, 5, 10},
        WindowCase{"WrapsTo9999ms", 0xFFFFFFFF, 1, 50}, WindowCase{"WrapsTo0ms", 0xFFFFD8F0, 1, 1}),
    RowName());

// The first write fails. The hook leaves the session unbound through updates 1 and 2, then rebinds
// it at update 3 with a new device. The retry must re-resolve the link each round and send the
// same payload and register to the new device, binding only its interrupt pipe.
TEST(RetryTest, FollowsTheSessionToItsNewConnectionAfterReplug) {
    ScriptedSession s;
    s.device->outResults.assign(100, transport::TRANSPORT_NOT_PRESENT);
    // The replugged device shares the port's clock, so its delays advance the same virtual time
    // the retry window is measured on.
    auto replugged = std::make_shared<ScriptedDevice>(s.port.sharedClock());
    replugged->acknowledge = 1;
    s.port.onUpdate = [&](FakeSessionPort& port) {
        // Gone for two updates, back with a new connection object at the third.
        port.setBound(s.handle, port.updates() >= 3);
        if (port.updates() == 3) {
            port.link(s.handle).usbDevice = replugged;
        }
    };
    const uint8_t data[2] = {0x55, 0x66};
    EXPECT_EQ(setRegister(s.port, s.handle, 9, 1, data, 2), ZT_SUCCESS);
    EXPECT_EQ(s.port.updates(), 3);
    EXPECT_EQ(s.device->vendorCalls.size(), 1u);  // nothing sent while the session was unbound
    ASSERT_EQ(replugged->vendorCalls.size(), 1u);
    EXPECT_EQ(replugged->vendorCalls[0].data, (Bytes{0x55, 0x66}));
    EXPECT_EQ(replugged->vendorCalls[0].request.value, 9);
    EXPECT_EQ(replugged->bindCount[transport::INTERRUPT_IN_ENDPOINT], 1);
    EXPECT_EQ(s.device->bindCount[transport::INTERRUPT_IN_ENDPOINT], 0);
}

// One NO_RESPONSE starts the retry, and the hook keeps the session unbound. No further transfer is
// attempted, and the default window ends after 100 updates with a disconnection.
TEST(RetryTest, StaysDisconnectedWhenTheInstrumentNeverReturns) {
    ScriptedSession s;
    s.device->outResults = {transport::TRANSPORT_NO_RESPONSE};
    s.port.onUpdate = [&](FakeSessionPort& port) { port.setBound(s.handle, false); };
    EXPECT_EQ(sendCommand(s.port, s.handle, 5), ZT_ERROR_DEVICE_DISCONNECTED);
    EXPECT_EQ(s.port.updates(), 100);
    EXPECT_EQ(s.device->vendorCalls.size(), 1u);
}

// The stall starts a retry, and that retry's timeout goes to the completion wait as a
// first-attempt timeout would. The queued kAck5 then ends the call with success.
TEST(RetryTest, RetryThatTimesOutStillWaitsForCompletion) {
    ScriptedSession s;
    s.device->outResults = {transport::TRANSPORT_STALL, transport::TRANSPORT_TIMEOUT};
    s.device->queueRead(transport::INTERRUPT_IN_ENDPOINT, interruptTransfer({kAck5}));
    s.device->outResults.insert(s.device->outResults.end(), 200, transport::TRANSPORT_TIMEOUT);
    EXPECT_EQ(sendCommand(s.port, s.handle, 5), ZT_SUCCESS);
}

}  // namespace
}  // namespace tarvek::testing
