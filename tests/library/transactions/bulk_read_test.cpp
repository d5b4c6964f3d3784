// Catches faults in ZtReadData: device length fields trusted (bytes copied that never arrived,
// writes past the 65535-byte reassembly buffer or past the caller's buffer), packets of other
// classes delivered, the raw class filtered or retried, the second attempt skipped or made
// when it must not be, gathered replies assembled in the wrong order or with headers left in,
// and a failed read that keeps the access mutex or the endpoint.
#include <gtest/gtest.h>

#include <numeric>

#include "library/transactions/bulk_data.h"
#include "library/transactions/event_handling.h"
#include "tests/library/transactions/scripted_session.h"
#include "tests/test_names.h"

namespace tarvek::testing {
namespace {

using tarvek::testing::PrintTo;

// Class id for a raw read: the first non-empty transfer is returned whole, header included, with
// no class filter and no length check.
constexpr int32_t kRaw = 0xFFFF;
// Six data bytes; under the 4-byte bulk header they make a packet whose length field reads 10.
const Bytes kSix = {1, 2, 3, 4, 5, 6};

// One read: the session's read mode and endpoint select, what the endpoint delivers, the buffer
// size, and the expected status, buffer start and number of transfers.
struct ReadCase {
    const char* name;
    int32_t classId = 3;
    uint16_t readMode = 0;
    uint16_t endpointSelect = 0;
    std::vector<ScriptedTransfer> packets{};  // then time-outs
    int32_t size = 64;
    ZtStatus expected{};
    Bytes stored{};  // the start of the caller's buffer afterwards
    int reads{};
};

class ReadDataTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadDataTest, StoresWhatTheReplyCarries) {
    const ReadCase& c = GetParam();
    ScriptedSession s;
    s.attributes().readMode = c.readMode;
    s.attributes().bulkInEndpointSelect = c.endpointSelect;
    // Endpoint select 1 moves reads to the interrupt endpoint, and the scripted transfers and read
    // count follow it.
    const uint8_t endpoint =
        c.endpointSelect ? transport::INTERRUPT_IN_ENDPOINT : transport::BULK_IN_ENDPOINT;
    s.device->reads[endpoint].assign(c.packets.begin(), c.packets.end());
    // 16 guard bytes after size catch writes past the caller's buffer.
    Bytes buffer(static_cast<std::size_t>(c.size) + 16, 0xEE);  // guard bytes after `size`
    EXPECT_EQ(readData(s.port, s.handle, c.classId, buffer.data(), c.size), c.expected);
    EXPECT_TRUE(std::equal(c.stored.begin(), c.stored.end(), buffer.begin()));
    EXPECT_TRUE(
        std::all_of(buffer.begin() + c.size, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    // Every transfer requested counts, empty ones included, so this shows whether a second attempt
    // was made.
    EXPECT_EQ(s.device->readCount[endpoint], c.reads);
    // No single transfer may ask for more than 4096 bytes.
    for (uint32_t asked : s.device->readSizes) {
        EXPECT_LE(asked, 4096u);
    }
    // Whatever the outcome, no endpoint stays bound and the access mutex is free again.
    EXPECT_TRUE(s.device->bound.empty());
    EXPECT_TRUE(freeForOthers(s.mutex.mutex()));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Data pieces of 100, 100 and 50 bytes.
const Bytes kA = pattern(100, 1);
const Bytes kB = pattern(100, 2);
const Bytes kC = pattern(50, 3);
// Data whose bytes 2 and 3 read as class 3 once the packet's header is taken off.
Bytes strayData() {
    Bytes data = kA;
    data[2] = 3;
    data[3] = 0;
    return data;
}

// The bulk header is a 16-bit little-endian length counting itself and a 16-bit class, as the raw
// row's {10,0,9,0} shows. Declaring 20 over 10 received, or 3 and 1 below the header, fails only
// after a second attempt; declared 0 is skipped but 4 is an empty reply. A stall, silence, a reply
// scripted at 10001 (past the 10000 Timeout default) or an oversized reply ends after one read.
INSTANTIATE_TEST_SUITE_P(
    SinglePacket, ReadDataTest,
    ::testing::Values(
        ReadCase{.name = "Length10GivesSixBytesFromOffset4",
                 .packets = {{0, bulkPacket(3, kSix)}},
                 .expected = 6,
                 .stored = kSix,
                 .reads = 1},
        ReadCase{.name = "OtherClassIsDropped",
                 .packets = {{0, bulkPacket(5, kA)}, {0, bulkPacket(3, kSix)}},
                 .expected = 6,
                 .stored = kSix,
                 .reads = 2},
        ReadCase{.name = "EmptyTransfersAndZeroLengthWait",
                 .packets = {{0, {}}, {0, bulkPacket(3, {}, 0)}, {0, bulkPacket(3, kSix)}},
                 .expected = 6,
                 .stored = kSix,
                 .reads = 3},
        ReadCase{.name = "DeclaredBeyondReceivedTwice",
                 .packets = {{0, bulkPacket(3, kSix, 20)}, {0, bulkPacket(3, kSix, 20)}},
                 .expected = ZT_ERROR_RAW_READ_PROTOCOL,
                 .reads = 2},
        ReadCase{.name = "DeclaredBeyondReceivedThenGood",
                 .packets = {{0, bulkPacket(3, kSix, 20)}, {0, bulkPacket(3, kSix)}},
                 .expected = 6,
                 .stored = kSix,
                 .reads = 2},
        ReadCase{.name = "DeclaredBelowHeader",
                 .packets = {{0, bulkPacket(3, kSix, 3)}, {0, bulkPacket(3, kSix, 1)}},
                 .expected = ZT_ERROR_RAW_READ_PROTOCOL,
                 .reads = 2},
        ReadCase{.name = "DeclaredFourIsEmptyReply",
                 .packets = {{0, bulkPacket(3, kSix, 4)}},
                 .expected = 0,
                 .reads = 1},
        // A reply too large for the buffer is final: no second attempt consumes the next one.
        ReadCase{.name = "ReplyLargerThanBufferAlone",
                 .packets = {{0, bulkPacket(3, kA)}},
                 .size = 50,
                 .expected = ZT_ERROR_USER_BUFFER,
                 .stored = head(kA, 50),
                 .reads = 1},
        ReadCase{.name = "ReplyLargerThanBufferLeavesTheNext",
                 .packets = {{0, bulkPacket(3, kA)}, {0, bulkPacket(3, kB)}},
                 .size = 50,
                 .expected = ZT_ERROR_USER_BUFFER,
                 .stored = head(kA, 50),
                 .reads = 1},
        ReadCase{.name = "ZeroSizeBuffer",
                 .packets = {{0, bulkPacket(3, kSix)}, {0, bulkPacket(3, kSix)}},
                 .size = 0,
                 .expected = ZT_ERROR_USER_BUFFER,
                 .reads = 1},
        ReadCase{.name = "ClassAbove16BitsRefused",
                 .classId = 0x10003,
                 .packets = {{0, bulkPacket(3, kSix)}},
                 .expected = ZT_ERROR_PARAMETER2,
                 .reads = 0},
        ReadCase{.name = "SilentPipeNoSecondAttempt", .expected = ZT_ERROR_TIMEOUT, .reads = 1},
        ReadCase{.name = "AnyFailedReadIsATimeout",
                 .packets = {{transport::TRANSPORT_STALL, {}}, {0, bulkPacket(3, kSix)}},
                 .expected = ZT_ERROR_TIMEOUT,
                 .reads = 1},
        ReadCase{.name = "ReplyAfterTheTimeoutIsLate",
                 .packets = {{0, bulkPacket(3, kSix), 10001}},
                 .expected = ZT_ERROR_TIMEOUT,
                 .reads = 1},
        ReadCase{.name = "EndpointSelectReads0x83",
                 .endpointSelect = 1,
                 .packets = {{0, bulkPacket(3, kSix)}},
                 .expected = 6,
                 .stored = kSix,
                 .reads = 1},
        ReadCase{.name = "RawTakesTheFirstNonEmptyTransferWhole",
                 .classId = kRaw,
                 .packets = {{0, {}}, {0, bulkPacket(9, kSix, 99)}},
                 .expected = 10,
                 .stored = bulkPacket(9, kSix, 99),
                 .reads = 2},
        ReadCase{.name = "RawLargerThanBufferNoSecondAttempt",
                 .classId = kRaw,
                 .packets = {{0, bulkPacket(9, kSix)}, {0, bulkPacket(9, kSix)}},
                 .size = 4,
                 .expected = ZT_ERROR_USER_BUFFER,
                 .stored = {10, 0, 9, 0},
                 .reads = 1}),
    RowName());

// Packets of one reply: continuation 0 first, then non-zero; bit 0 of flags set but in the last.
std::vector<ScriptedTransfer> reply(uint16_t classId, const std::vector<Bytes>& pieces) {
    std::vector<ScriptedTransfer> packets;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto flags = static_cast<uint16_t>(i + 1 < pieces.size() ? 1 : 0);
        packets.push_back({0, gatherPacket(classId, static_cast<uint16_t>(i), flags, pieces[i])});
    }
    return packets;
}

// Appends b's transfers after a's, so two replies queue back to back.
std::vector<ScriptedTransfer> operator+(std::vector<ScriptedTransfer> a,
                                        const std::vector<ScriptedTransfer>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A reply of 17 full packets: more than the reassembly buffer can hold.
const std::vector<Bytes> kHuge(17, pattern(4088, 4));
// The largest reply of full packets that fits: 16 of them and a last of 111 data bytes.
std::vector<Bytes> largestPieces() {
    // 16 × 4088 + 111 = 65519 data bytes; the first packet keeps its 8-byte header and the others
    // lose theirs, so 4096 + 15 × 4088 + 119 fills the 65535-byte buffer exactly.
    std::vector<Bytes> pieces(16, pattern(4088, 5));
    pieces.push_back(pattern(111, 6));
    return pieces;
}
// The same pieces joined, as the caller must receive them with no headers between.
Bytes largestReply() {
    Bytes all;
    for (const Bytes& piece : largestPieces()) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

// Other classes and empty transfers inside a reply are skipped; a 3-byte transfer fails as a
// timeout with no second attempt; 120 declared over 108 received is a protocol error; 200 bytes
// into 120 keeps the first 120 and leaves the next reply queued; kHuge twice takes two attempts of
// 17 reads, 34 in all.
INSTANTIATE_TEST_SUITE_P(
    Accumulating, ReadDataTest,
    ::testing::Values(
        ReadCase{.name = "ThreePackets108_108_58",
                 .readMode = 1,
                 .packets = reply(3, {kA, kB, kC}),
                 .size = 300,
                 .expected = 250,
                 .stored = join({kA, kB, kC}),
                 .reads = 3},
        ReadCase{.name = "OtherClassesAndEmptyTransfersBetween",
                 .readMode = 1,
                 .packets = {{0, gatherPacket(3, 0, 1, kA)},
                             {0, {}},
                             {0, gatherPacket(5, 1, 1, kB)},
                             {0, gatherPacket(3, 1, 0, kC)}},
                 .size = 300,
                 .expected = 150,
                 .stored = join({kA, kC}),
                 .reads = 4},
        ReadCase{.name = "ShortPacketFailsTheRead",
                 .readMode = 1,
                 .packets = {{0, gatherPacket(3, 0, 1, kA)}, {0, Bytes{1, 0, 3}}},
                 .size = 300,
                 .expected = ZT_ERROR_TIMEOUT,
                 .reads = 2},
        ReadCase{
            .name = "DeclaredBeyondGathered",
            .readMode = 1,
            .packets = {{0, gatherPacket(3, 0, 0, kA, 120)}, {0, gatherPacket(3, 0, 0, kA, 120)}},
            .size = 300,
            .expected = ZT_ERROR_RAW_READ_PROTOCOL,
            .reads = 2},
        ReadCase{.name = "LargerThanTheCallersBuffer",
                 .readMode = 1,
                 .packets = reply(3, {kA, kB}) + reply(3, {kC, kA}),
                 .size = 120,
                 .expected = ZT_ERROR_USER_BUFFER,
                 .stored = head(join({kA, kB}), 120),
                 .reads = 2},
        // Its header is taken off, so the declared reply reaches 8 bytes beyond what arrived.
        ReadCase{.name = "FirstPacketAContinuation",
                 .readMode = 1,
                 .packets = {{0, gatherPacket(3, 1, 0, strayData())},
                             {0, gatherPacket(3, 1, 0, strayData())}},
                 .size = 300,
                 .expected = ZT_ERROR_RAW_READ_PROTOCOL,
                 .reads = 2},
        ReadCase{.name = "ReplyBeyondTheBufferIsCutAndRefused",
                 .readMode = 1,
                 .packets = reply(3, kHuge) + reply(3, kHuge),
                 .size = 65535,
                 .expected = ZT_ERROR_RAW_READ_PROTOCOL,
                 .reads = 34},
        ReadCase{.name = "LargestReplyThatFits",
                 .readMode = 1,
                 .packets = reply(3, largestPieces()),
                 .size = 65535,
                 .expected = 65519,
                 .stored = largestReply(),
                 .reads = 17}),
    RowName());

// With 4096 + 15 × 4088 = 65416 bytes held, the 17th request asks only for the 119 left, so a full
// 17th packet cannot overrun the buffer and the call fails.
TEST(ReadDataTest, GatheringAsksOnlyForTheRoomLeft) {
    ScriptedSession s;
    s.attributes().readMode = 1;
    const auto packets = reply(3, kHuge);
    s.device->reads[transport::BULK_IN_ENDPOINT].assign(packets.begin(), packets.end());
    Bytes buffer(65535);
    EXPECT_LT(readDataOnce(s.port, s.handle, 3, buffer.data(), 65535), 0);
    const auto& asked = s.device->readSizes;
    ASSERT_EQ(asked.size(), 17u);
    EXPECT_EQ(std::accumulate(asked.begin(), asked.end() - 1, 0u), 16u * 4096u);
    EXPECT_EQ(asked.back(), 65535u - 4096u - 15u * 4088u);
}

TEST(ReadDataTest, ArgumentsCheckedBeforeAnyTransfer) {
    ScriptedSession s;
    uint8_t buffer[4];
    // A negative size is refused before anything else.
    EXPECT_EQ(readData(s.port, s.handle, 3, buffer, -1), ZT_ERROR_USER_BUFFER);
    // The buffer is checked before the session.
    EXPECT_EQ(readData(s.port, 0x4444, 3, nullptr, 4), ZT_ERROR_NULL_POINTER);
    EXPECT_EQ(readData(s.port, 0x4444, 3, buffer, 4), ZT_ERROR_INVALID_OBJECT);
    // None of the refusals binds an endpoint.
    EXPECT_TRUE(s.device->bindCount.empty());
}

// One failing read: whether bulk endpoints exist, scripted bind and reset results, the expected
// status and the binds made on bulk in.
struct ReadFailureCase {
    const char* name;
    bool hasEndpoints = true;
    std::vector<TransportStatus> binds{};
    TransportStatus reset = 0;
    ZtStatus expected{};
    int binds_made{};
};

class ReadFailureTest : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(ReadFailureTest, GivesBackMutexAndEndpointSoTheNextPollWorks) {
    const ReadFailureCase& c = GetParam();
    ScriptedSession s;
    if (!c.hasEndpoints) {
        // Only the interrupt endpoint remains, so every bulk bind fails.
        s.device->endpoints = {transport::INTERRUPT_IN_ENDPOINT};
    }
    s.device->bindResults.assign(c.binds.begin(), c.binds.end());
    s.device->resetResult = c.reset;
    uint8_t buffer[8];
    EXPECT_EQ(readData(s.port, s.handle, 3, buffer, 8), c.expected);
    EXPECT_EQ(s.device->bindCount[transport::BULK_IN_ENDPOINT], c.binds_made);
    EXPECT_TRUE(s.device->bound.empty());
    EXPECT_TRUE(freeForOthers(s.mutex.mutex()));

    // Event polling after the failure must still work: the queued interrupt transfer must yield
    // event id 1.
    s.device->resetResult = 0;
    s.device->queueRead(transport::INTERRUPT_IN_ENDPOINT, interruptTransfer({{1, 2, 3}}));
    int32_t eventId = 0;
    EXPECT_EQ(handleEvent(s.port, s.handle, &eventId, nullptr, nullptr), ZT_SUCCESS);
    EXPECT_EQ(eventId, 1);
}

// Bind and reset failures are tried twice, hence two binds; removal maps to DEVICE_DISCONNECTED,
// pipe-bound and stall to SYSTEM_ERROR, and a time-out binds once because it makes no second
// attempt.
INSTANTIATE_TEST_SUITE_P(
    Failures, ReadFailureTest,
    ::testing::Values(
        ReadFailureCase{.name = "NoBulkEndpoints",
                        .hasEndpoints = false,
                        .expected = ZT_ERROR_SYSTEM_ERROR,
                        .binds_made = 2},
        ReadFailureCase{
            .name = "BindRemovedTwice",
            .binds = {transport::TRANSPORT_NOT_PRESENT, transport::TRANSPORT_NOT_PRESENT},
            .expected = ZT_ERROR_DEVICE_DISCONNECTED,
            .binds_made = 2},
        ReadFailureCase{.name = "BoundElsewhereTwice",
                        .binds = {transport::TRANSPORT_PIPE_BOUND, transport::TRANSPORT_PIPE_BOUND},
                        .expected = ZT_ERROR_SYSTEM_ERROR,
                        .binds_made = 2},
        ReadFailureCase{.name = "ResetFails",
                        .reset = transport::TRANSPORT_STALL,
                        .expected = ZT_ERROR_SYSTEM_ERROR,
                        .binds_made = 2},
        ReadFailureCase{.name = "ReadTimesOut", .expected = ZT_ERROR_TIMEOUT, .binds_made = 1}),
    RowName());

}  // namespace
}  // namespace tarvek::testing
