// What the simulated bus does beyond the transport contract (tests/transport/contract). Faults
// caught here: device numbers that skip or repeat instruments or stop at a foreign vendor;
// control latency not spent on the clock; pipe time-outs that cost real time on the virtual
// clock; endpoints bound twice across objects; loopback data that a real-time reader does not
// see.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "library/transport/simulated/simulated_device.h"
#include "tests/transport/bus_fixture.h"

namespace tarvek::transport::simulated {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr const char* TWO_INSTRUMENTS = R"(instruments:
  - {product: 0x0021, serial: "11", model: "Demo Scope DS-21"}
  - {product: 0x0022, serial: "22", present: false}
  - {product: 0x0023, serial: "33", vendor: 0x1234}
)";

uint16_t productOf(UsbDevice& device) {
    std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE> d{};
    EXPECT_EQ(device.readDeviceDescriptor(d), TRANSPORT_SUCCESS);
    return static_cast<uint16_t>(d[10] | (d[11] << 8));
}

std::unique_ptr<PipeBinding> bind(UsbDevice& device, uint8_t endpoint) {
    std::unique_ptr<PipeBinding> pipe;
    EXPECT_EQ(device.bindPipe(endpoint, pipe), TRANSPORT_SUCCESS);
    return pipe;
}

using SimulatedBusTest = BusFixture;

TEST_F(SimulatedBusTest, DeviceNumbersArePresentInstrumentsInFileOrder) {
    makeBus(TWO_INSTRUMENTS);
    const auto list = bus_->buildDeviceInterfaceList();
    ASSERT_EQ(list->size(), 2U);
    EXPECT_EQ(productOf(*openDevice(0)), 0x0021);
    auto foreign = openDevice(1);  // another vendor is listed: the library filters
    std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE> d{};
    ASSERT_EQ(foreign->readDeviceDescriptor(d), TRANSPORT_SUCCESS);
    EXPECT_EQ(d[8] | (d[9] << 8), 0x1234);
    EXPECT_EQ(d[10] | (d[11] << 8), 0x0023);

    // The instrument that is not present takes no number.
    EXPECT_EQ(bus_->createDevice()->open(2, list.get()), TRANSPORT_NO_INSTANCE);
}

TEST_F(SimulatedBusTest, ControlLatencyIsSpentOnTheClock) {
    struct Case {
        uint32_t latencyUs;
        int transfers;
        uint64_t expectedMs;
    };
    for (const Case& c : {Case{0, 5, 0}, Case{250, 8, 2}, Case{1500, 2, 3}, Case{2000, 1, 2}}) {
        SCOPED_TRACE(c.latencyUs);
        makeBus("instruments:\n  - {product: 0x21, serial: \"1\", latency_us: " +
                std::to_string(c.latencyUs) + "}\n");
        auto device = openDevice(0);
        const uint64_t start = clock_->nowMs();
        for (int i = 0; i < c.transfers; ++i) {
            uint32_t length = 0;
            ASSERT_EQ(device->vendorOutRequest({0x35, 1, 0}, nullptr, length), TRANSPORT_SUCCESS);
        }
        EXPECT_EQ(clock_->nowMs() - start, c.expectedMs);
    }
}

// The statuses are the contract's; here the wait is spent on the bus's clock, so that a long
// time-out costs no real time.
TEST_F(SimulatedBusTest, PipeReadsHonourTheTimeOutOnTheClock) {
    struct Case {
        const char* name;
        const char* extra;
        uint8_t endpoint;
        TransportStatus status;
    };
    const Case cases[] = {
        {"bulk in with nothing", "", 0x81, TRANSPORT_TIMEOUT},
        {"quiet interrupt, timeout", ", interrupt_idle: timeout", 0x83, TRANSPORT_TIMEOUT},
        {"quiet interrupt, zero-length", "", 0x83, TRANSPORT_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeBus(std::string("instruments:\n  - {product: 0x21, serial: \"1\"") + c.extra + "}\n");
        auto device = openDevice(0);
        auto pipe = bind(*device, c.endpoint);
        ASSERT_EQ(pipe->resetPipe(), TRANSPORT_SUCCESS);
        Bytes buffer(4096);
        uint32_t length = 4096;
        const uint64_t start = clock_->nowMs();
        EXPECT_EQ(pipe->pipeRead(buffer.data(), length, 10000), c.status);
        EXPECT_EQ(length, 0U);
        if (c.status == TRANSPORT_TIMEOUT) {
            EXPECT_GE(clock_->nowMs() - start, 10000U);
        } else {
            EXPECT_LT(clock_->nowMs() - start, 10000U);
        }
    }
}

TEST_F(SimulatedBusTest, AnEndpointIsBoundOnceAcrossObjects) {
    makeBus(TWO_INSTRUMENTS);
    auto first = openDevice(0);
    auto second = openDevice(0);
    auto other = openDevice(1);
    auto held = bind(*first, 0x81);
    std::unique_ptr<PipeBinding> pipe;
    EXPECT_EQ(second->bindPipe(0x81, pipe), TRANSPORT_PIPE_BOUND);
    EXPECT_EQ(first->bindPipe(0x81, pipe), TRANSPORT_PIPE_BOUND);
    EXPECT_NE(bind(*second, 0x83), nullptr);  // another endpoint
    EXPECT_NE(bind(*other, 0x81), nullptr);   // another instrument
    held.reset();                             // unbinds
    EXPECT_NE(bind(*second, 0x81), nullptr);
}

// On the system clock: a reader waiting without limit gets the loopback reply as soon as it is
// written, woken by the instrument, not by polling.
TEST_F(SimulatedBusTest, WaitingReaderGetsLoopbackData) {
    clock_.reset();
    writeBusFile("instruments:\n  - {product: 0x21, serial: \"1\"}\n");
    bus_ = std::make_shared<SimulatedBus>(file_, platform::systemClock());
    auto reader = openDevice(0);
    auto writer = openDevice(0);
    auto in = bind(*reader, 0x81);
    auto out = bind(*writer, 0x02);
    auto read = std::async(std::launch::async, [&] {
        Bytes reply(4096);
        uint32_t length = 4096;
        const TransportStatus status = in->pipeRead(reply.data(), length, NO_TIMEOUT);
        reply.resize(length);
        return std::make_pair(status, reply);
    });
    Bytes block{5, 0, 9, 0, 'x'};
    uint32_t length = 5;
    ASSERT_EQ(out->pipeWrite(block.data(), length, 0), TRANSPORT_SUCCESS);
    if (read.wait_for(30s) != std::future_status::ready) {
        reader->close();  // frees the reader so that the test ends
        FAIL() << "the waiting reader was not woken";
    }
    const auto [status, reply] = read.get();
    EXPECT_EQ(status, TRANSPORT_SUCCESS);
    EXPECT_EQ(reply, block);
}

}  // namespace
}  // namespace tarvek::transport::simulated
