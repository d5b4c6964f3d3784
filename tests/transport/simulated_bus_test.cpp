// Faults caught here: device numbers that skip or repeat instruments or stop at a foreign
// vendor; wrong open statuses; descriptor and register reads that write past the caller's
// size; control latency not spent on the clock; pipe time-outs that are not honoured (or cost
// real time on the virtual clock); endpoints bound twice; loopback data that a real-time
// reader does not see; a waiting read that close leaves hanging.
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

    struct Case {
        const char* name;
        int number;
        const DeviceInterfaceList* list;
    };
    for (const Case& c : {Case{"after the last", 2, list.get()}, Case{"negative", -1, list.get()},
                          Case{"no list", 0, nullptr}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bus_->createDevice()->open(c.number, c.list), TRANSPORT_NO_INSTANCE);
    }
}

TEST_F(SimulatedBusTest, OperationsNeedAnOpenObject) {
    makeBus(TWO_INSTRUMENTS);
    auto device = bus_->createDevice();
    std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE> d{};
    Bytes buffer(8);
    uint32_t length = 8;
    std::unique_ptr<PipeBinding> pipe;
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(device->readDeviceDescriptor(d), TRANSPORT_NOT_OPEN);
    EXPECT_EQ(device->readStringDescriptor(2, 0, buffer.data(), length), TRANSPORT_NOT_OPEN);
    EXPECT_EQ(device->vendorInRequest({0x35, 0x10, 0}, buffer.data(), length), TRANSPORT_NOT_OPEN);
    EXPECT_EQ(device->selectConfiguration(), TRANSPORT_NOT_OPEN);
    EXPECT_EQ(device->bindPipe(0x83, pipe), TRANSPORT_NOT_OPEN);
    device->close();  // harmless when closed

    const auto list = bus_->buildDeviceInterfaceList();
    ASSERT_EQ(device->open(0, list.get()), TRANSPORT_SUCCESS);
    EXPECT_TRUE(device->isOpen());
    EXPECT_EQ(device->open(0, list.get()), TRANSPORT_ALREADY_OPEN);
    EXPECT_EQ(device->selectConfiguration(), TRANSPORT_SUCCESS);
    device->close();
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(device->open(1, list.get()), TRANSPORT_SUCCESS);
}

// Every size the caller may give, with guard bytes after it: nothing beyond `size` changes
// and the bytes read are the start of the full answer.
TEST_F(SimulatedBusTest, ReadsNeverPassTheCallersSize) {
    makeBus(R"(instruments:
  - product: 0x21
    serial: "0123456789"
    model: ")" +
            std::string(200, 'm') + R"("
    registers: {"0x10": ")" +
            std::string(300, 'r') + R"("}
)");
    auto device = openDevice(0);
    using Read = std::function<TransportStatus(uint8_t*, uint32_t&)>;
    struct Source {
        const char* name;
        Read read;
    };
    const Source sources[] = {
        {"serial string",
         [&](uint8_t* b, uint32_t& n) { return device->readStringDescriptor(2, 0, b, n); }},
        {"model string",
         [&](uint8_t* b, uint32_t& n) { return device->readStringDescriptor(1, 0, b, n); }},
        {"language table",
         [&](uint8_t* b, uint32_t& n) { return device->readStringDescriptor(0, 0, b, n); }},
        {"register",
         [&](uint8_t* b, uint32_t& n) {
             return device->vendorInRequest({0x35, 0x10, 0}, b, n);
         }},
    };
    constexpr uint8_t GUARD = 0xA5;
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        Bytes full(70000, GUARD);
        uint32_t fullLength = static_cast<uint32_t>(full.size());
        ASSERT_EQ(source.read(full.data(), fullLength), TRANSPORT_SUCCESS);
        ASSERT_GT(fullLength, 0U);
        for (const uint32_t size : {0U, 1U, 2U, 3U, 13U, 255U, 256U, 511U, 70000U}) {
            SCOPED_TRACE(size);
            Bytes buffer(size + 64, GUARD);
            uint32_t length = size;
            ASSERT_EQ(source.read(size == 0 ? nullptr : buffer.data(), length), TRANSPORT_SUCCESS);
            EXPECT_EQ(length, std::min(size, fullLength));
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, full.begin()));
            EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(),
                                    [](uint8_t b) { return b == GUARD; }));
        }
    }
}

TEST_F(SimulatedBusTest, VendorRequestsStoreAndStall) {
    makeBus("instruments:\n  - {product: 0x21, serial: \"1\", registers: {\"0x99\": stall}}\n");
    auto device = openDevice(0);
    Bytes data{1, 2, 3};
    uint32_t length = 3;
    ASSERT_EQ(device->vendorOutRequest({0x35, 0x10, 4}, data.data(), length), TRANSPORT_SUCCESS);
    EXPECT_EQ(length, 3U);
    Bytes back(16);
    length = 16;
    ASSERT_EQ(device->vendorInRequest({0x35, 0x10, 4}, back.data(), length), TRANSPORT_SUCCESS);
    back.resize(length);
    EXPECT_EQ(back, data);
    length = 16;
    EXPECT_EQ(device->vendorInRequest({0x35, 0x99, 0}, back.data(), length), TRANSPORT_STALL);
    EXPECT_EQ(length, 0U);
    length = 0;
    EXPECT_EQ(device->vendorOutRequest({0x35, 0x77, 0}, nullptr, length), TRANSPORT_SUCCESS);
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

TEST_F(SimulatedBusTest, LoopbackThroughPipesInBothHeaderFormats) {
    struct Case {
        unsigned header;
        Bytes expected;
    };
    for (const Case& c : {Case{4, {7, 0, 3, 0, 'a', 'b', 'c'}},
                          Case{8, {11, 0, 3, 0, 0, 0, 0, 0, 'a', 'b', 'c'}}}) {
        SCOPED_TRACE(c.header);
        makeBus("instruments:\n  - {product: 0x21, serial: \"1\", bulk_header: " +
                std::to_string(c.header) + "}\n");
        auto device = openDevice(0);
        auto out = bind(*device, 0x02);
        auto in = bind(*device, 0x81);
        Bytes block{7, 0, 3, 0, 'a', 'b', 'c'};
        uint32_t length = static_cast<uint32_t>(block.size());
        ASSERT_EQ(out->pipeWrite(block.data(), length, 10000), TRANSPORT_SUCCESS);
        EXPECT_EQ(length, block.size());
        Bytes reply(4096);
        length = 4096;
        ASSERT_EQ(in->pipeRead(reply.data(), length, 10000), TRANSPORT_SUCCESS);
        reply.resize(length);
        EXPECT_EQ(reply, c.expected);
        // Each binding moves data one way only.
        length = 4;
        EXPECT_EQ(in->pipeWrite(block.data(), length, 0), TRANSPORT_INVALID_PARAMETER);
        length = 4;
        EXPECT_EQ(out->pipeRead(reply.data(), length, 0), TRANSPORT_INVALID_PARAMETER);
    }
}

TEST_F(SimulatedBusTest, MissingEndpointsGiveNoPipe) {
    makeBus("instruments:\n  - {product: 0x21, serial: \"1\", bulk: none}\n");
    auto device = openDevice(0);
    for (const uint8_t endpoint : {uint8_t{0x02}, uint8_t{0x81}, uint8_t{0x05}, uint8_t{0x84}}) {
        SCOPED_TRACE(endpoint);
        std::unique_ptr<PipeBinding> pipe;
        EXPECT_EQ(device->bindPipe(endpoint, pipe), TRANSPORT_NO_PIPE);
        EXPECT_EQ(pipe, nullptr);
    }
    EXPECT_NE(bind(*device, 0x83), nullptr);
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

TEST_F(SimulatedBusTest, CloseEndsAWaitingRead) {
    makeBus("instruments:\n  - {product: 0x21, serial: \"1\"}\n");
    auto device = openDevice(0);
    auto in = bind(*device, 0x81);
    auto read = std::async(std::launch::async, [&] {
        Bytes reply(64);
        uint32_t length = 64;
        return in->pipeRead(reply.data(), length, NO_TIMEOUT);
    });
    std::this_thread::sleep_for(20ms);  // most likely waiting by now; either way it must end
    device->close();
    ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(read.get(), TRANSPORT_NOT_OPEN);
    uint32_t length = 0;
    EXPECT_EQ(in->pipeRead(nullptr, length, 0), TRANSPORT_NOT_OPEN);
}

}  // namespace
}  // namespace tarvek::transport::simulated
