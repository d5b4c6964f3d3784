// The transport contract (library/transport/transport.h), one suite for every backend: the
// simulated bus and libusb on emulated usbfs devices. Faults caught here, in whichever backend:
// wrong open and closed-object statuses; descriptor and register reads that write past the
// caller's size; stalls not reported or leaving the device unusable; lost completion records;
// bulk replies corrupted in either header format; missing endpoints bound; an endpoint bound
// twice on one object; time-outs not honoured or leaving the pipe unusable; a waiting read
// that close or a surprise removal leaves hanging; a removed instrument that still answers; a
// reader that never gives way, gives up data that came, or keeps another connection out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/test_names.h"
#include "tests/transport/contract/backend.h"

namespace tarvek::transport::contract {

using tarvek::testing::PrintTo;  // rows print by name

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A bound for waits on other threads, so that a fault fails the test instead of hanging it.
constexpr auto kPatience = 10s;
constexpr uint16_t kProduct = 0x0021;
constexpr uint16_t kRegister = 0x0010;
constexpr uint16_t kStalledRegister = 0x0099;
constexpr uint8_t kRegisterRequest = 0x35;
constexpr const char* kScope = R"({product: 0x21, serial: "004711"})";
// A bulk block of class 1 with one byte, and the reply the instrument loops back for it.
const std::vector<uint8_t> kBlock{0, 0, 0x01, 0x00, 0xAB};
const std::vector<uint8_t> kLoopedBack{5, 0, 0x01, 0x00, 0xAB};

// A backend that leaves giving way out is not a backend: it does not compile.
struct BindingWithoutGivingWay : PipeBinding {
    TransportStatus resetPipe() override { return TRANSPORT_SUCCESS; }
    TransportStatus pipeRead(uint8_t*, uint32_t&, uint32_t) override { return TRANSPORT_SUCCESS; }
    TransportStatus pipeWrite(const uint8_t*, uint32_t&, uint32_t) override {
        return TRANSPORT_SUCCESS;
    }
};
static_assert(std::is_abstract_v<BindingWithoutGivingWay>);

class TransportContract : public ::testing::TestWithParam<BackendKind> {
  protected:
    void SetUp() override { backend_ = GetParam().make(); }

    void TearDown() override {
        list_.reset();
        backend_.reset();
    }

    // A new backend for the next row of a table: the bus of the last one ends first.
    void restart() {
        list_.reset();
        bus_ = nullptr;
        backend_.reset();
        backend_ = GetParam().make();
    }

    // Puts the instrument of `entry` on a new bus and opens a connection object on it.
    std::unique_ptr<UsbDevice> plugAndOpen(const std::string& entry = kScope) {
        bus_ = &backend_->plug(entry);
        return open();
    }

    // Another connection object on the instrument, from a new list.
    std::unique_ptr<UsbDevice> open() {
        list_ = bus_->buildDeviceInterfaceList();
        auto device = bus_->createDevice();
        EXPECT_NE(list_, nullptr);
        if (list_ == nullptr || device->open(0, list_.get()) != TRANSPORT_SUCCESS) {
            ADD_FAILURE() << "the instrument does not open";
            return nullptr;
        }
        return device;
    }

    // A connection object with both bulk pipes bound. Members end in reverse order: the
    // bindings before their object.
    struct Loopback {
        std::unique_ptr<UsbDevice> device;
        std::unique_ptr<PipeBinding> out;
        std::unique_ptr<PipeBinding> in;
    };
    Loopback plugLoopback(const std::string& entry = kScope) {
        Loopback loop{plugAndOpen(entry), nullptr, nullptr};
        if (loop.device != nullptr) {
            loop.out = bind(*loop.device, BULK_OUT_ENDPOINT);
            loop.in = bind(*loop.device, BULK_IN_ENDPOINT);
        }
        return loop;
    }

    // Writes kBlock to `out` and reads its reply from `in`.
    static void expectLoopsBack(PipeBinding& out, PipeBinding& in) {
        ASSERT_EQ(writeBlock(out, kBlock), TRANSPORT_SUCCESS);
        EXPECT_EQ(readTransfer(in), (std::pair{TRANSPORT_SUCCESS, kLoopedBack}));
    }

    static std::unique_ptr<PipeBinding> bind(UsbDevice& device, uint8_t endpoint) {
        std::unique_ptr<PipeBinding> binding;
        EXPECT_EQ(device.bindPipe(endpoint, binding), TRANSPORT_SUCCESS) << int{endpoint};
        return binding;
    }

    static TransportStatus writeBlock(PipeBinding& out, const Bytes& block,
                                      uint32_t timeoutMs = 1000) {
        auto length = static_cast<uint32_t>(block.size());
        const TransportStatus status = out.pipeWrite(block.data(), length, timeoutMs);
        EXPECT_EQ(length, status == TRANSPORT_SUCCESS ? block.size() : 0U);
        return status;
    }

    // One transfer of `in`: its status and bytes.
    static std::pair<TransportStatus, Bytes> readTransfer(PipeBinding& in,
                                                          uint32_t timeoutMs = 1000) {
        Bytes buffer(8192);
        auto length = static_cast<uint32_t>(buffer.size());
        const TransportStatus status = in.pipeRead(buffer.data(), length, timeoutMs);
        buffer.resize(length);
        return {status, buffer};
    }

    // A read of `in` on another thread, without time-out unless given one.
    static std::future<std::pair<TransportStatus, uint32_t>> startRead(
        PipeBinding& in, uint32_t timeoutMs = NO_TIMEOUT) {
        return std::async(std::launch::async, [&in, timeoutMs] {
            Bytes buffer(64);
            auto length = static_cast<uint32_t>(buffer.size());
            const TransportStatus status = in.pipeRead(buffer.data(), length, timeoutMs);
            return std::make_pair(status, length);
        });
    }

    std::unique_ptr<Backend> backend_;
    Bus* bus_ = nullptr;
    std::shared_ptr<const DeviceInterfaceList> list_;
};

// ---- opening, and objects that are not open ---------------------------------------------------

TEST_P(TransportContract, OpensListedNumbersOnlyAndOperatesOnOpenObjectsOnly) {
    auto device = plugAndOpen();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->isOpen());
    EXPECT_EQ(device->open(0, list_.get()), TRANSPORT_ALREADY_OPEN);
    std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor{};
    ASSERT_EQ(device->readDeviceDescriptor(descriptor), TRANSPORT_SUCCESS);
    EXPECT_EQ(descriptor[8] | (descriptor[9] << 8), INSTRUMENT_VENDOR_ID);
    EXPECT_EQ(descriptor[10] | (descriptor[11] << 8), kProduct);
    EXPECT_EQ(device->selectConfiguration(), TRANSPORT_SUCCESS);

    ASSERT_EQ(list_->size(), 1U);
    struct Case {
        const char* name;
        int number;
        const DeviceInterfaceList* list;
    };
    for (const Case& c : {Case{"after the last", 1, list_.get()}, Case{"negative", -1, list_.get()},
                          Case{"no list", 0, nullptr}}) {
        SCOPED_TRACE(c.name);
        auto other = bus_->createDevice();
        EXPECT_EQ(other->open(c.number, c.list), TRANSPORT_NO_INSTANCE);
        EXPECT_FALSE(other->isOpen());
    }

    device->close();
    device->close();  // harmless
    EXPECT_FALSE(device->isOpen());
    Bytes buffer(8);
    uint32_t length = 8;
    std::unique_ptr<PipeBinding> binding;
    EXPECT_EQ(device->readDeviceDescriptor(descriptor), TRANSPORT_NOT_OPEN);
    EXPECT_EQ(device->readStringDescriptor(2, 0, buffer.data(), length), TRANSPORT_NOT_OPEN);
    length = 8;
    EXPECT_EQ(device->vendorInRequest({kRegisterRequest, kRegister, 0}, buffer.data(), length),
              TRANSPORT_NOT_OPEN);
    length = 8;
    EXPECT_EQ(device->vendorOutRequest({kRegisterRequest, kRegister, 0}, buffer.data(), length),
              TRANSPORT_NOT_OPEN);
    EXPECT_EQ(device->selectConfiguration(), TRANSPORT_NOT_OPEN);
    EXPECT_EQ(device->bindPipe(INTERRUPT_IN_ENDPOINT, binding), TRANSPORT_NOT_OPEN);
    EXPECT_EQ(binding, nullptr);

    // A closed object opens again.
    EXPECT_EQ(device->open(0, list_.get()), TRANSPORT_SUCCESS);
}

// ---- control transfers ---------------------------------------------------------------------

// Every size the caller may give, with guard bytes after it: nothing beyond `size` changes
// and the bytes read are the start of the full answer, also when the size is more than a
// control transfer carries.
TEST_P(TransportContract, ControlReadsNeverPassTheCallersSize) {
    auto device =
        plugAndOpen(R"({product: 0x21, serial: "0123456789", model: ")" + std::string(200, 'm') +
                    R"(", registers: {"0x10": ")" + std::string(300, 'r') + R"("}})");
    ASSERT_NE(device, nullptr);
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
             return device->vendorInRequest({kRegisterRequest, kRegister, 0}, b, n);
         }},
    };
    constexpr uint8_t kGuard = 0xA5;
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        Bytes full(1024, kGuard);
        auto fullLength = static_cast<uint32_t>(full.size());
        ASSERT_EQ(source.read(full.data(), fullLength), TRANSPORT_SUCCESS);
        ASSERT_GT(fullLength, 0U);
        for (const uint32_t size : {0U, 1U, 2U, 3U, 13U, 255U, 256U, 511U, 4097U, 65535U, 70000U}) {
            SCOPED_TRACE(size);
            Bytes buffer(size + 64, kGuard);
            uint32_t length = size;
            ASSERT_EQ(source.read(size == 0 ? nullptr : buffer.data(), length), TRANSPORT_SUCCESS);
            EXPECT_EQ(length, std::min(size, fullLength));
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, full.begin()));
            EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(),
                                    [](uint8_t b) { return b == kGuard; }));
        }
    }
}

// A stall answers the one request; the device goes on answering the next ones.
TEST_P(TransportContract, StalledRequestsAreReportedAndLeaveTheDeviceWorking) {
    auto device = plugAndOpen(R"({product: 0x21, serial: "1", registers: {"0x99": stall}})");
    ASSERT_NE(device, nullptr);
    Bytes buffer(64, 0xEE);
    uint32_t length = 64;
    EXPECT_EQ(
        device->vendorInRequest({kRegisterRequest, kStalledRegister, 0}, buffer.data(), length),
        TRANSPORT_STALL);
    EXPECT_EQ(length, 0U);
    length = 1;
    EXPECT_EQ(
        device->vendorOutRequest({kRegisterRequest, kStalledRegister, 0}, buffer.data(), length),
        TRANSPORT_STALL);
    length = 64;
    EXPECT_EQ(device->readStringDescriptor(9, 0, buffer.data(), length), TRANSPORT_STALL)
        << "a string that the device lacks";
    EXPECT_EQ(length, 0U);

    const Bytes value{4, 2};
    length = 2;
    ASSERT_EQ(device->vendorOutRequest({kRegisterRequest, kRegister, 0}, value.data(), length),
              TRANSPORT_SUCCESS);
    length = 64;
    ASSERT_EQ(device->vendorInRequest({kRegisterRequest, kRegister, 0}, buffer.data(), length),
              TRANSPORT_SUCCESS);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), value);
}

// Written bytes are read back, a reply shorter than asked for is accepted, a command has no
// data, a block longer than a control transfer carries is refused, and each answered request
// queues its completion record {0x67FF, 1, register id}: all pending records come in one
// interrupt transfer.
TEST_P(TransportContract, VendorRequestsStoreAndQueueCompletionRecords) {
    auto device = plugAndOpen();
    ASSERT_NE(device, nullptr);
    const Bytes written{1, 2, 3};
    uint32_t length = 3;
    ASSERT_EQ(device->vendorOutRequest({kRegisterRequest, kRegister, 4}, written.data(), length),
              TRANSPORT_SUCCESS);
    EXPECT_EQ(length, 3U);
    Bytes read(64);
    length = 64;
    ASSERT_EQ(device->vendorInRequest({kRegisterRequest, kRegister, 4}, read.data(), length),
              TRANSPORT_SUCCESS);
    read.resize(length);
    EXPECT_EQ(read, written);
    length = 0;
    EXPECT_EQ(device->vendorOutRequest({kRegisterRequest, 0x77, 0}, nullptr, length),
              TRANSPORT_SUCCESS);
    const Bytes tooLong(70000, 0x5A);  // more than any control transfer carries: not sent
    length = static_cast<uint32_t>(tooLong.size());
    EXPECT_EQ(device->vendorOutRequest({kRegisterRequest, kRegister, 4}, tooLong.data(), length),
              TRANSPORT_INVALID_PARAMETER);
    EXPECT_EQ(length, 0U);

    auto interrupt = bind(*device, INTERRUPT_IN_ENDPOINT);
    ASSERT_NE(interrupt, nullptr);
    const auto [status, records] = readTransfer(*interrupt);
    ASSERT_EQ(status, TRANSPORT_SUCCESS);
    Bytes expected{26, 0};
    for (const uint8_t id : {uint8_t{0x10}, uint8_t{0x10}, uint8_t{0x77}}) {
        expected.insert(expected.end(), {0xFF, 0x67, 0x01, 0x00, 0x00, 0x00, id, 0x00});
    }
    EXPECT_EQ(records, expected);
}

// ---- pipes -----------------------------------------------------------------------------------

struct LoopbackCase {
    const char* name;
    unsigned header;
};

// Every block written to 0x02 comes back on 0x81 in the packet format of the instrument, after
// halts cleared on fresh bindings; each binding moves data one way only.
TEST_P(TransportContract, PipesLoopBlocksBackInBothHeaderFormats) {
    for (const LoopbackCase& c : {LoopbackCase{"one packet", 4}, LoopbackCase{"packets", 8}}) {
        SCOPED_TRACE(c.name);
        restart();
        auto [device, out, in] = plugLoopback(R"({product: 0x21, serial: "1", bulk_header: )" +
                                              std::to_string(c.header) + "}");
        ASSERT_TRUE(device && out && in);
        ASSERT_EQ(out->resetPipe(), TRANSPORT_SUCCESS);
        ASSERT_EQ(in->resetPipe(), TRANSPORT_SUCCESS);
        ASSERT_EQ(in->resetPipe(), TRANSPORT_SUCCESS) << "a second clear";

        Bytes payload(5000);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<uint8_t>(i * 7);
        }
        Bytes block{0, 0, 0x34, 0x12};  // length word (not used), class 0x1234
        block.insert(block.end(), payload.begin(), payload.end());
        ASSERT_EQ(writeBlock(*out, block), TRANSPORT_SUCCESS);

        Bytes received;
        for (int packet = 0; received.size() < payload.size(); ++packet) {
            SCOPED_TRACE(packet);
            ASSERT_LT(packet, 3);
            const auto [status, bytes] = readTransfer(*in);
            ASSERT_EQ(status, TRANSPORT_SUCCESS);
            ASSERT_GE(bytes.size(), c.header);
            EXPECT_EQ(bytes[0] | (bytes[1] << 8), static_cast<int>(bytes.size()));
            EXPECT_EQ(bytes[2] | (bytes[3] << 8), 0x1234);
            received.insert(received.end(), bytes.begin() + c.header, bytes.end());
            if (c.header == 8) {
                EXPECT_LE(bytes.size(), 4096U);
                EXPECT_EQ(bytes[4] | (bytes[5] << 8), packet);  // sequence
                EXPECT_EQ(bytes[6] | (bytes[7] << 8), received.size() < payload.size() ? 1 : 0)
                    << "more follows";
            }
        }
        EXPECT_EQ(received, payload);

        uint32_t length = 4;
        EXPECT_EQ(in->pipeWrite(block.data(), length, 0), TRANSPORT_INVALID_PARAMETER);
        EXPECT_EQ(length, 0U);
        Bytes reply(64);
        length = 64;
        EXPECT_EQ(out->pipeRead(reply.data(), length, 0), TRANSPORT_INVALID_PARAMETER);
        EXPECT_EQ(length, 0U);
    }
}

TEST_P(TransportContract, MissingEndpointsAreNotBoundAndAnEndpointIsBoundOncePerObject) {
    auto device = plugAndOpen(R"({product: 0x21, serial: "1", bulk: none})");
    ASSERT_NE(device, nullptr);
    for (const uint8_t endpoint :
         {BULK_OUT_ENDPOINT, BULK_IN_ENDPOINT, uint8_t{0x05}, uint8_t{0x84}}) {
        SCOPED_TRACE(int{endpoint});
        std::unique_ptr<PipeBinding> binding;
        EXPECT_EQ(device->bindPipe(endpoint, binding), TRANSPORT_NO_PIPE);
        EXPECT_EQ(binding, nullptr);
    }
    auto interrupt = bind(*device, INTERRUPT_IN_ENDPOINT);
    ASSERT_NE(interrupt, nullptr);
    std::unique_ptr<PipeBinding> again;
    EXPECT_EQ(device->bindPipe(INTERRUPT_IN_ENDPOINT, again), TRANSPORT_PIPE_BOUND);
    EXPECT_EQ(again, nullptr);
    interrupt.reset();  // unbinds
    EXPECT_NE(bind(*device, INTERRUPT_IN_ENDPOINT), nullptr);
}

// ---- time-outs ------------------------------------------------------------------------------

struct TimeOutCase {
    const char* name;
    const char* entry;
    uint8_t endpoint;
    TransportStatus status;
};

// A read with nothing to deliver waits out its time-out and returns no data; a quiet interrupt
// pipe may instead answer at once with a 0-byte transfer. (libusb's timer may end a time-out
// up to a clock tick early: the bound leaves room for that, not for a read that does not wait.)
TEST_P(TransportContract, ReadsWithNothingToDeliverHonourTheirTimeOut) {
    constexpr uint32_t kTimeoutMs = 100;
    constexpr uint32_t kClockTickMs = 10;
    const TimeOutCase cases[] = {
        {"bulk in", R"({product: 0x21, serial: "1"})", BULK_IN_ENDPOINT, TRANSPORT_TIMEOUT},
        {"quiet interrupt, time-out", R"({product: 0x21, serial: "1", interrupt_idle: timeout})",
         INTERRUPT_IN_ENDPOINT, TRANSPORT_TIMEOUT},
        {"quiet interrupt, zero-length", R"({product: 0x21, serial: "1"})", INTERRUPT_IN_ENDPOINT,
         TRANSPORT_SUCCESS},
    };
    for (const TimeOutCase& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        auto device = plugAndOpen(c.entry);
        ASSERT_NE(device, nullptr);
        auto in = bind(*device, c.endpoint);
        ASSERT_NE(in, nullptr);
        const auto start = std::chrono::steady_clock::now();
        const auto [status, bytes] = readTransfer(*in, kTimeoutMs);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(bytes.size(), 0U);
        if (c.status == TRANSPORT_TIMEOUT) {
            EXPECT_GE(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(kTimeoutMs - kClockTickMs));
        }
        in.reset();
        device.reset();
    }
}

TEST_P(TransportContract, APipeWorksAfterAReadTimedOut) {
    auto [device, out, in] = plugLoopback();
    ASSERT_TRUE(device && out && in);
    ASSERT_EQ(readTransfer(*in, 20).first, TRANSPORT_TIMEOUT);
    expectLoopsBack(*out, *in);
}

// ---- close and surprise removal ---------------------------------------------------------------

// Close ends a read that waits without limit, and the endpoint is free for the next object.
TEST_P(TransportContract, CloseEndsAWaitingReadAndFreesTheEndpoint) {
    auto device = plugAndOpen();
    ASSERT_NE(device, nullptr);
    auto in = bind(*device, BULK_IN_ENDPOINT);
    ASSERT_NE(in, nullptr);
    auto reader = startRead(*in);
    ASSERT_TRUE(backend_->awaitWaitingTransfer());
    device->close();
    ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready) << "the read hangs";
    const auto [status, length] = reader.get();
    EXPECT_NE(status, TRANSPORT_SUCCESS);  // TRANSPORT_NOT_OPEN or a general failure
    EXPECT_EQ(length, 0U);
    // The binding outlives its closed object harmlessly.
    uint32_t none = 0;
    EXPECT_EQ(in->pipeRead(nullptr, none, 0), TRANSPORT_NOT_OPEN);
    in.reset();

    auto other = open();
    ASSERT_NE(other, nullptr);
    auto out = bind(*other, BULK_OUT_ENDPOINT);
    auto otherIn = bind(*other, BULK_IN_ENDPOINT);
    ASSERT_TRUE(out && otherIn);
    expectLoopsBack(*out, *otherIn);
}

// A surprise removal wakes a waiting read, is reported to the bus's listener, and everything
// that needs the instrument says it is gone; closing the object stays harmless.
TEST_P(TransportContract, SurpriseRemovalEndsAWaitingReadAndEveryLaterTransfer) {
    auto [device, out, in] = plugLoopback();
    ASSERT_TRUE(device && out && in);
    const auto oldList = list_;
    // Shared with the listener, which may outlive this function when an assertion ends it.
    struct Heard {
        std::promise<void> removal;
        std::atomic<bool> once = false;
    };
    const auto heard = std::make_shared<Heard>();
    bus_->startChangeReports([heard](BusChange change) {
        if (change == BusChange::Removal && !heard->once.exchange(true)) {
            heard->removal.set_value();
        }
    });
    auto reader = startRead(*in);
    ASSERT_TRUE(backend_->awaitWaitingTransfer());
    backend_->unplug();
    ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready) << "the read hangs";
    EXPECT_EQ(reader.get(), (std::pair{TRANSPORT_NOT_PRESENT, 0U}));
    EXPECT_EQ(heard->removal.get_future().wait_for(kPatience), std::future_status::ready)
        << "the removal was not reported";
    bus_->stopChangeReports();

    Bytes buffer(16);
    uint32_t length = 16;
    EXPECT_EQ(device->vendorInRequest({kRegisterRequest, kRegister, 0}, buffer.data(), length),
              TRANSPORT_NOT_PRESENT);
    EXPECT_EQ(length, 0U);
    length = 0;
    EXPECT_EQ(device->vendorOutRequest({kRegisterRequest, kRegister, 0}, nullptr, length),
              TRANSPORT_NOT_PRESENT);
    length = 16;
    EXPECT_EQ(device->readStringDescriptor(2, 0, buffer.data(), length), TRANSPORT_NOT_PRESENT);
    EXPECT_EQ(device->selectConfiguration(), TRANSPORT_NOT_PRESENT);
    // The device descriptor may come from what was read when the device was listed.
    std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor{};
    const TransportStatus described = device->readDeviceDescriptor(descriptor);
    if (described == TRANSPORT_SUCCESS) {
        EXPECT_EQ(descriptor[10] | (descriptor[11] << 8), kProduct);
    } else {
        EXPECT_EQ(described, TRANSPORT_NOT_PRESENT);
    }
    // Neither pipe is known to be clear: one never used on this connection, one whose read
    // failed.
    EXPECT_EQ(out->resetPipe(), TRANSPORT_NOT_PRESENT);
    EXPECT_EQ(in->resetPipe(), TRANSPORT_NOT_PRESENT);
    EXPECT_EQ(writeBlock(*out, {4, 0, 1, 0}), TRANSPORT_NOT_PRESENT);
    EXPECT_EQ(readTransfer(*in, 0).first, TRANSPORT_NOT_PRESENT);
    // A binding made now fails at once or at its first transfer.
    std::unique_ptr<PipeBinding> interrupt;
    const TransportStatus bound = device->bindPipe(INTERRUPT_IN_ENDPOINT, interrupt);
    if (bound == TRANSPORT_SUCCESS) {
        EXPECT_EQ(readTransfer(*interrupt, 0).first, TRANSPORT_NOT_PRESENT);
    } else {
        EXPECT_EQ(bound, TRANSPORT_NOT_PRESENT);
    }
    // The old list still has the number, but the instrument behind it is gone.
    const TransportStatus reopened = bus_->createDevice()->open(0, oldList.get());
    EXPECT_TRUE(reopened == TRANSPORT_NOT_PRESENT || reopened == TRANSPORT_NOT_FOUND)
        << std::hex << reopened;
    interrupt.reset();
    in.reset();
    out.reset();
    device->close();
    EXPECT_FALSE(device->isOpen());
}

// ---- giving way -----------------------------------------------------------------------------

struct GiveWayCase {
    const char* name;
    int othersFromCall;  // `othersWaiting` answers true from this call on (1: the first); 0 never
    uint32_t timeoutMs;
    TransportStatus status;
};

// While nothing came, a reader that gives way asks `othersWaiting` again and again, gives way
// (with nothing read) once it answers true, and otherwise waits out its time-out; the pipe is
// read again as before.
TEST_P(TransportContract, AReaderGivesWayWhileNothingCame) {
    const GiveWayCase cases[] = {
        {"someone waits at once", 1, 60000, TRANSPORT_GAVE_WAY},
        {"someone waits later", 4, 60000, TRANSPORT_GAVE_WAY},
        {"nobody waits", 0, 50, TRANSPORT_TIMEOUT},
    };
    for (const GiveWayCase& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        Loopback loop = plugLoopback();
        ASSERT_TRUE(loop.device && loop.out && loop.in);
        auto asked = std::make_shared<std::atomic<int>>(0);
        const OthersWaiting othersWaiting = [asked, from = c.othersFromCall] {
            return ++*asked >= from && from > 0;
        };
        auto reader = std::async(std::launch::async, [&] {
            Bytes buffer(64);
            auto length = static_cast<uint32_t>(buffer.size());
            const TransportStatus status =
                loop.in->pipeReadGivingWay(buffer.data(), length, c.timeoutMs, othersWaiting);
            return std::make_pair(status, length);
        });
        if (reader.wait_for(kPatience) != std::future_status::ready) {
            loop.device->close();  // frees the reader so that the test ends
            FAIL() << "the reader did not give way";
        }
        EXPECT_EQ(reader.get(), (std::pair{c.status, 0U}));
        if (c.othersFromCall > 0) {
            EXPECT_EQ(asked->load(), c.othersFromCall) << "asked again after it gave way";
        } else {
            EXPECT_GE(asked->load(), 1);
        }
        expectLoopsBack(*loop.out, *loop.in);
    }
}

// Data that is there is delivered, however many wait.
TEST_P(TransportContract, AReaderNeverGivesUpDataThatCame) {
    auto [device, out, in] = plugLoopback();
    ASSERT_TRUE(device && out && in);
    ASSERT_EQ(writeBlock(*out, kBlock), TRANSPORT_SUCCESS);
    Bytes buffer(64);
    auto length = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(in->pipeReadGivingWay(buffer.data(), length, 1000, [] { return true; }),
              TRANSPORT_SUCCESS);
    buffer.resize(length);
    EXPECT_EQ(buffer, kLoopedBack);
}

// A reader that waits and gives way keeps no other connection object (as of another program)
// out: its write, bound for the transfer as the library binds, goes through within its
// time-out, and the reader, reading again as the library does after it gave way, gets the
// block looped back.
TEST_P(TransportContract, AWaitingReaderLetsAnotherConnectionWrite) {
    auto reading = plugAndOpen();
    auto writing = open();
    ASSERT_TRUE(reading && writing);
    auto in = bind(*reading, BULK_IN_ENDPOINT);
    ASSERT_NE(in, nullptr);
    auto reader = std::async(std::launch::async, [&] {
        Bytes reply(64);
        auto length = static_cast<uint32_t>(reply.size());
        TransportStatus status = TRANSPORT_GAVE_WAY;
        for (int attempt = 0; attempt < 1000 && status == TRANSPORT_GAVE_WAY; ++attempt) {
            length = static_cast<uint32_t>(reply.size());
            status = in->pipeReadGivingWay(reply.data(), length, 5000, [] { return false; });
        }
        return std::make_pair(status, length);
    });
    ASSERT_TRUE(backend_->awaitWaitingTransfer());
    {
        auto out = bind(*writing, BULK_OUT_ENDPOINT);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(writeBlock(*out, kBlock, 2000), TRANSPORT_SUCCESS)
            << "the waiting read kept it out";
    }
    if (reader.wait_for(kPatience) != std::future_status::ready) {
        reading->close();
        FAIL() << "the reader did not get the block";
    }
    EXPECT_EQ(reader.get(), (std::pair{TRANSPORT_SUCCESS, static_cast<uint32_t>(kBlock.size())}));
}

INSTANTIATE_TEST_SUITE_P(Backends, TransportContract,
                         ::testing::Values(BackendKind{"Simulated", makeSimulatedBackend},
                                           BackendKind{"Libusb", makeLibusbBackend}),
                         tarvek::testing::RowName());

}  // namespace
}  // namespace tarvek::transport::contract
