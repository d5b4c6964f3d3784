// Catches faults that show only against an instrument model end to end: requests the
// instrument does not understand, completion records not consumed or consumed from the wrong
// transfer, bulk headers the instrument does not loop back, a gathered reply reassembled
// wrongly, and waits that do not end on real time.
#include <gtest/gtest.h>

#include "library/transactions/attributes.h"
#include "library/transactions/bulk_data.h"
#include "library/transactions/event_handling.h"
#include "library/transactions/register_transactions.h"
#include "tests/library/transactions/fake_session_port.h"
#include "tests/library/transactions/scripted_session.h"
#include "tests/library/transactions/simulated_instrument.h"
#include "tests/test_names.h"

namespace tarvek::testing {
namespace {

using tarvek::testing::PrintTo;

// The tests below expect two bytes back from register 0x0010, a stall from 0x0099, this model
// string as the model name, and the event's id, value and qualifier as eventId, lParam and wParam.
const char* const kScope = R"(
  - product: 0x0021
    serial: "004711"
    model: "Demo Scope DS-21"
    registers:
      "0x0010": [0x01, 0x02]
      "0x0200": 0x0001
      "0x0099": stall
    events:
      - {id: 0x1234, value: 7, qualifier: 3}
)";

// Members are built in declaration order: `port` before `bus`, which takes its clock, and `bus`
// before `device`, which comes from `bus.open()`. Every `add()` opens a session on the same
// device, queue and mutex.
struct SimSession {
    explicit SimSession(const std::string& instruments)
        : bus(instruments, port.sharedClock()), device(bus.open()) {}

    int32_t add() { return port.addSession(device, queue, mutex.mutex()); }

    FakeSessionPort port;
    TestMutex mutex;
    SimulatedInstrument bus;
    std::shared_ptr<transport::UsbDevice> device;
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
};

// Three bytes written to register 0x20 come back as a count of 3. The only event left afterwards
// is the instrument's own, so each completion record was consumed, not queued.
TEST(SimulatedBusTest, RegistersRoundTripWithCompletion) {
    SimSession s(kScope);
    ASSERT_NE(s.device, nullptr);
    const int32_t h = s.add();
    const uint8_t data[3] = {9, 8, 7};
    EXPECT_EQ(setRegister(s.port, h, 0x20, 2, data, 3), ZT_SUCCESS);
    uint8_t back[8] = {};
    EXPECT_EQ(getRegister(s.port, h, 0x20, 2, back, 8), 3);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(data, data + 3));
    EXPECT_EQ(getDeviceCaps(s.port, h, 0x10, 0, back, 8), 2);
    EXPECT_EQ(getStatus(s.port, h), 1);
    EXPECT_EQ(sendCommand(s.port, h, 0x30), ZT_SUCCESS);
    // Every completion was taken; the instrument's own event is still queued.
    int32_t eventId = 0;
    int32_t lParam = 0;
    int32_t wParam = 0;
    EXPECT_EQ(handleEvent(s.port, h, &eventId, &lParam, &wParam), ZT_SUCCESS);
    EXPECT_EQ(eventId, 0x1234);
    EXPECT_EQ(lParam, 7);
    EXPECT_EQ(wParam, 3);
    EXPECT_EQ(flushEventQueue(s.port, h), ZT_SUCCESS);
    EXPECT_TRUE(s.queue->empty());
}

// Both directions fail on the stalling register. The port's update count stays 0 after the read
// and reaches 100 only after the write.
TEST(SimulatedBusTest, StalledRegisterFailsReadsAndWritesAfterRetrying) {
    SimSession s(kScope);
    const int32_t h = s.add();
    uint8_t value[2];
    EXPECT_EQ(getRegister(s.port, h, 0x99, 0, value, 2), ZT_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(s.port.updates(), 0);
    EXPECT_EQ(setRegister(s.port, h, 0x99, 0, value, 2), ZT_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(s.port.updates(), 100);
}

// The instrument acknowledges with 2. The first command succeeds because `checkAcknowledge` is
// off; once it is set, the same command fails as not acknowledged.
TEST(SimulatedBusTest, UnacknowledgedCompletionFailsWhenChecked) {
    SimSession s(R"(
  - product: 0x0021
    serial: "1"
    acknowledge: 2
)");
    const int32_t h = s.add();
    EXPECT_EQ(sendCommand(s.port, h, 0x30), ZT_SUCCESS);
    s.port.attributes(h).checkAcknowledge = 1;
    EXPECT_EQ(sendCommand(s.port, h, 0x30), ZT_ERROR_NOT_ACKNOWLEDGED);
}

// The two sessions share one queue, so the event that arrived during the first session's command
// is handed to the second, and only once.
TEST(SimulatedBusTest, SecondSessionReceivesWhatTheFirstPolled) {
    SimSession s(kScope);
    const int32_t first = s.add();
    const int32_t second = s.add();
    EXPECT_EQ(sendCommand(s.port, first, 0x30), ZT_SUCCESS);
    int32_t eventId = 0;
    EXPECT_EQ(handleEvent(s.port, second, &eventId, nullptr, nullptr), ZT_SUCCESS);
    EXPECT_EQ(eventId, 0x1234);
    EXPECT_EQ(handleEvent(s.port, second, &eventId, nullptr, nullptr), ZT_ERROR_QUEUE_EMPTY);
}

// The length words of the first two transfers, 9 and 0x0FFF, do not match the 10 and 4 bytes sent,
// so both are refused. The third claims its true 14 bytes (a record plus 4 extra) and yields the
// event.
TEST(SimulatedBusTest, RawInterruptTransfersAreCheckedBeforeUse) {
    SimSession s(R"(
  - product: 0x0021
    serial: "1"
    interrupt_in: ["0900 3412 0700 0000 0300", "ff0f 3412", "0e00 3412 0700 0000 0300 5555 5555"]
)");
    const int32_t h = s.add();
    int32_t eventId = 0;
    EXPECT_EQ(handleEvent(s.port, h, &eventId, nullptr, nullptr), ZT_ERROR_QUEUE_EMPTY);
    EXPECT_EQ(handleEvent(s.port, h, &eventId, nullptr, nullptr), ZT_ERROR_QUEUE_EMPTY);
    EXPECT_EQ(handleEvent(s.port, h, &eventId, nullptr, nullptr), ZT_SUCCESS);
    EXPECT_EQ(eventId, 0x1234);
    EXPECT_TRUE(s.queue->empty());
}

// `header` is the instrument's bulk header size; `expected` is the byte count readData must
// return, or an error status.
struct LoopbackCase {
    const char* name;
    int header;
    uint16_t readMode;
    std::size_t size;
    ZtStatus expected;
};

class LoopbackTest : public ::testing::TestWithParam<LoopbackCase> {};

// The data is compared only when `expected` is a count; the 65535-byte read buffer bounds a
// gathered reply.
TEST_P(LoopbackTest, ReadsBackWhatWasWritten) {
    const LoopbackCase& c = GetParam();
    SimSession s(std::string(R"(
  - product: 0x0021
    serial: "1"
    bulk_header: )") +
                 std::to_string(c.header) + "\n");
    const int32_t h = s.add();
    s.port.attributes(h).readMode = c.readMode;
    const Bytes block = pattern(c.size, 9);
    ASSERT_EQ(writeData(s.port, h, 7, block.data(), static_cast<int32_t>(block.size())),
              ZT_SUCCESS);
    Bytes back(65535);
    EXPECT_EQ(readData(s.port, h, 7, back.data(), static_cast<int32_t>(back.size())), c.expected);
    if (c.expected >= 0) {
        EXPECT_EQ(head(back, block.size()), block);
    }
}

// 4092 data bytes plus the 4-byte header fill 4096. Gathered data of 65519 bytes still fits; 65531
// bytes is cut and refused, and the read then ends in a time-out.
INSTANTIATE_TEST_SUITE_P(
    Headers, LoopbackTest,
    ::testing::Values(LoopbackCase{"FourByteHeader", 4, 0, 3, 3},
                      LoopbackCase{"FourByteHeaderLargest", 4, 0, 4092, 4092},
                      LoopbackCase{"Gathered", 8, 1, 10000, 10000},
                      LoopbackCase{"GatheredLargestThatFits", 8, 1, 65519, 65519},
                      // Cut at the end of the reassembly buffer and refused, then no more.
                      LoopbackCase{"GatheredBeyondTheBuffer", 8, 1, 65531, ZT_ERROR_TIMEOUT}),
    RowName());

// Without bulk endpoints, writing reports the missing endpoint while reading fails as a system
// error.
TEST(SimulatedBusTest, InstrumentWithoutBulkEndpoints) {
    SimSession s(R"(
  - product: 0x0021
    serial: "1"
    bulk: none
)");
    const int32_t h = s.add();
    uint8_t data[4] = {};
    EXPECT_EQ(writeData(s.port, h, 1, data, 4), ZT_ERROR_NO_BULK_ENDPOINT);
    EXPECT_EQ(readData(s.port, h, 1, data, 4), ZT_ERROR_SYSTEM_ERROR);
}

TEST(SimulatedBusTest, ModelNameFromTheProductString) {
    SimSession s(kScope);
    const int32_t h = s.add();
    char model[256] = {};
    EXPECT_EQ(getAttribute(s.port, h, ZT_ATTR_MODEL_NAME, model), ZT_SUCCESS);
    EXPECT_STREQ(model, "Demo Scope DS-21");
}

// On real time, with short time-outs: the waits end by themselves.
TEST(SimulatedBusRealTimeTest, SilentPipesEndAfterTheirTimeouts) {
    // On the system clock with a 30 ms time-out and a silent interrupt pipe, each call must return
    // a time-out; a wait that never ended would hang the test instead of failing it.
    FakeSessionPort real(platform::systemClock());
    TestMutex mutex;
    SimulatedInstrument bus(R"(
  - product: 0x0021
    serial: "1"
    interrupt_idle: timeout
)",
                            real.sharedClock());
    const int32_t h = real.addSession(bus.open(), std::make_shared<EventQueue>(), mutex.mutex());
    real.attributes(h).timeoutMs = 30;
    EXPECT_EQ(sendCommand(real, h, 0), ZT_ERROR_TIMEOUT);
    uint8_t data[4];
    EXPECT_EQ(readData(real, h, 1, data, 4), ZT_ERROR_TIMEOUT);
    EXPECT_EQ(flushEventQueue(real, h), ZT_ERROR_TIMEOUT);
}

}  // namespace
}  // namespace tarvek::testing
