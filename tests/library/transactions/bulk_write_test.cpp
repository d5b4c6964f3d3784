// Catches faults in ZtWriteData: a wrong header (length or class not little-endian, class not
// cut to 16 bits), sizes whose length word would wrap accepted, transport failures mapped to
// the wrong status, an endpoint left bound after a failure, and a write that clashes with the
// endpoints a read or a poll holds.
#include <gtest/gtest.h>

#include "library/transactions/bulk_data.h"
#include "tests/library/transactions/scripted_session.h"
#include "tests/test_names.h"

namespace tarvek::testing {
namespace {

using tarvek::testing::PrintTo;

// One row: the class id and data handed to writeData, and the four bytes expected ahead of the
// data, where the length word counts the data plus these four header bytes.
struct HeaderCase {
    const char* name;
    int32_t classId;
    Bytes data;
    Bytes header;
};

class WriteHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WriteHeaderTest, SendsLengthAndClassBeforeTheData) {
    const HeaderCase& c = GetParam();
    ScriptedSession s;
    // The scripted device records each write as one element of writes, so a header sent apart from
    // its data would show up as two.
    EXPECT_EQ(
        writeData(s.port, s.handle, c.classId, c.data.data(), static_cast<int32_t>(c.data.size())),
        ZT_SUCCESS);
    ASSERT_EQ(s.device->writes.size(), 1u);
    const Bytes& sent = s.device->writes[0];
    ASSERT_EQ(sent.size(), c.data.size() + 4);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), c.header);
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), sent.begin() + 4));
    // The bulk-out endpoint is bound exactly once for the write and released afterwards, leaving
    // no binding behind.
    EXPECT_EQ(s.device->bindCount[transport::BULK_OUT_ENDPOINT], 1);
    EXPECT_TRUE(s.device->bound.empty());
}

// ThreeBytesClass7: 3 data bytes + 4 = 7, sent low byte first as 7,0, then class 7 as 7,0.
// Largest: 65531 + 4 = 65535 fills the length word, so the header is 0xFF four times.
INSTANTIATE_TEST_SUITE_P(
    Headers, WriteHeaderTest,
    ::testing::Values(HeaderCase{"ThreeBytesClass7", 7, {1, 2, 3}, {7, 0, 7, 0}},
                      HeaderCase{"Empty", 7, {}, {4, 0, 7, 0}},
                      HeaderCase{"Largest", 0xFFFF, Bytes(65531, 0xAB), {0xFF, 0xFF, 0xFF, 0xFF}}),
    RowName());

TEST(WriteDataTest, RefusesAClassBeyond16BitsBeforeAnyTransfer) {
    // Cut to 16 bits, class 0x12345 would reach the instrument as class 0x2345.
    ScriptedSession s;
    const Bytes data{9};
    // -1 is refused like 0x12345, so a negative class cannot pass as 0xFFFF either.
    EXPECT_EQ(writeData(s.port, s.handle, 0x12345, data.data(), 1), ZT_ERROR_PARAMETER2);
    EXPECT_EQ(writeData(s.port, s.handle, -1, data.data(), 1), ZT_ERROR_PARAMETER2);
    EXPECT_TRUE(s.device->writes.empty());
}

TEST(WriteDataTest, RefusesBuffersItCannotSend) {
    ScriptedSession s;
    const Bytes data(8, 1);
    const struct {
        const void* buffer;
        int32_t size;
        ZtStatus expected;
    } cases[] = {{data.data(), -1, ZT_ERROR_USER_BUFFER},
                 {data.data(), 65532, ZT_ERROR_USER_BUFFER},
                 {nullptr, 3, ZT_ERROR_NULL_POINTER},
                 {nullptr, -1, ZT_ERROR_NULL_POINTER},
                 {nullptr, 0, ZT_SUCCESS}};
    for (const auto& c : cases) {
        EXPECT_EQ(writeData(s.port, s.handle, 1, c.buffer, c.size), c.expected) << c.size;
    }
    // Only the null, size-0 case reaches the device; every refused case sends nothing.
    EXPECT_EQ(s.device->writes.size(), 1u);
    // An unknown handle is reported ahead of the null buffer.
    EXPECT_EQ(writeData(s.port, 0x4444, 1, nullptr, 3), ZT_ERROR_INVALID_OBJECT);
}

// Scripted device answers for one write: binds are handed out in order, one per bind attempt, and
// a 0 status lets that step go through.
struct WriteFailureCase {
    const char* name;
    bool hasEndpoint = true;
    std::vector<TransportStatus> binds{};
    TransportStatus reset = 0;
    TransportStatus write = 0;
    ZtStatus expected{};
};

class WriteFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(WriteFailureTest, MapsTheFailureAndUnbinds) {
    const WriteFailureCase& c = GetParam();
    ScriptedSession s;
    if (!c.hasEndpoint) {
        s.device->endpoints.erase(transport::BULK_OUT_ENDPOINT);
    }
    s.device->bindResults.assign(c.binds.begin(), c.binds.end());
    s.device->resetResult = c.reset;
    s.device->writeResult = c.write;
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(writeData(s.port, s.handle, 1, data, 2), c.expected);
    // Whatever step failed, nothing is left bound and the session mutex is free for another
    // thread.
    EXPECT_TRUE(s.device->bound.empty());
    EXPECT_TRUE(freeForOthers(s.mutex.mutex()));
}

// A vanished device maps to ZT_ERROR_DEVICE_DISCONNECTED on bind or reset but to
// ZT_ERROR_SYSTEM_ERROR on the write itself, and only a write time-out gives ZT_ERROR_TIMEOUT. A
// bind refused twice is retried until it succeeds, while 20000 refusals end in
// ZT_ERROR_SYSTEM_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailureTest,
    ::testing::Values(
        WriteFailureCase{
            .name = "NoEndpoint", .hasEndpoint = false, .expected = ZT_ERROR_NO_BULK_ENDPOINT},
        WriteFailureCase{.name = "BindRemoved",
                         .binds = {transport::TRANSPORT_NOT_PRESENT},
                         .expected = ZT_ERROR_DEVICE_DISCONNECTED},
        // Another thread's write has the endpoint: this one waits its turn.
        WriteFailureCase{
            .name = "BoundElsewhereThenFree",
            .binds = {transport::TRANSPORT_PIPE_BOUND, transport::TRANSPORT_PIPE_BOUND},
            .expected = ZT_SUCCESS},
        WriteFailureCase{
            .name = "BoundElsewhereForTheWholeTimeout",
            .binds = std::vector<TransportStatus>(20000, transport::TRANSPORT_PIPE_BOUND),
            .expected = ZT_ERROR_SYSTEM_ERROR},
        WriteFailureCase{.name = "ResetRemoved",
                         .reset = transport::TRANSPORT_NOT_PRESENT,
                         .expected = ZT_ERROR_DEVICE_DISCONNECTED},
        WriteFailureCase{.name = "ResetStalls",
                         .reset = transport::TRANSPORT_STALL,
                         .expected = ZT_ERROR_SYSTEM_ERROR},
        WriteFailureCase{.name = "WriteTimesOut",
                         .write = transport::TRANSPORT_TIMEOUT,
                         .expected = ZT_ERROR_TIMEOUT},
        WriteFailureCase{.name = "WriteRemoved",
                         .write = transport::TRANSPORT_NOT_PRESENT,
                         .expected = ZT_ERROR_SYSTEM_ERROR}),
    RowName());

TEST(WriteDataTest, DoesNotMeetTheEndpointsOfAReadOrAPoll) {
    ScriptedSession s;
    std::unique_ptr<transport::PipeBinding> read;
    std::unique_ptr<transport::PipeBinding> poll;
    // A read holds bulk-in and a poll holds interrupt-in; bindPipe reports success as 0.
    ASSERT_EQ(s.device->bindPipe(transport::BULK_IN_ENDPOINT, read), 0u);
    ASSERT_EQ(s.device->bindPipe(transport::INTERRUPT_IN_ENDPOINT, poll), 0u);
    const uint8_t data[1] = {1};
    EXPECT_EQ(writeData(s.port, s.handle, 1, data, 1), ZT_SUCCESS);
    // The write touched neither binding: both are still held after it returns.
    EXPECT_EQ(s.device->bound.size(), 2u);
}

}  // namespace
}  // namespace tarvek::testing
