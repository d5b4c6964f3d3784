// USB requests per operation on an emulated usbfs device: the library (its libusb backend,
// in-process) against bare libusb with interface 0 claimed once, as a program that owns the
// device alone would do it. Both share the device and the emulation's counters.
#include "bench/usb_requests_bench.h"

#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "library/frame/library.h"
#include "library/transactions/attributes.h"
#include "library/transactions/bulk_data.h"
#include "library/transactions/event_handling.h"
#include "library/transactions/register_transactions.h"
#include "library/transport/libusb/libusb_bus.h"
#include "library/transport/libusb/libusb_interface_claim.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "platform/registry/registry.h"
#include "tests/libusb/usbfs_testbed.h"

namespace tarvek::bench {
namespace {

using Clock = std::chrono::steady_clock;
using transport::libusb::testing::NodeActivity;
using transport::libusb::testing::UsbfsEmulator;
using transport::libusb::testing::UsbfsTestbed;

constexpr uint16_t kProduct = 0x0021;
constexpr const char* kSerial = "7001";
constexpr const char* kResource = "USB::0x5C1B::0x21::7001";
constexpr int32_t kRegister = 0x10;
constexpr int32_t kClass = 7;
constexpr int kSmallData = 60;     // a 64-byte transfer with its 4-byte header
constexpr int kLargeData = 60000;  // 15 packets back with the 8-byte header
constexpr unsigned kTimeoutMs = 1000;
constexpr int kInterruptSize = 4090;
constexpr int kPacketSize = 4096;
constexpr int kBatches = 9;

// Bare libusb on the same device: opened and interface 0 claimed once.
class BareDevice {
  public:
    BareDevice() {
        if (libusb_init(&context_) != 0) {
            return;
        }
        handle_ =
            libusb_open_device_with_vid_pid(context_, transport::INSTRUMENT_VENDOR_ID, kProduct);
    }
    ~BareDevice() {
        if (handle_ != nullptr) {
            libusb_close(handle_);
        }
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }
    bool ok() const { return handle_ != nullptr; }
    // Around its runs only, outside the counts: the library's transfers need the claim too.
    // The library keeps its claim until another program asks for it at the device's gate, as
    // every program on the library does; so does this one.
    bool claim() {
        const auto gate = platform::NamedMutex::openOrCreate(
            transport::libusb::claimGateName(libusb_get_device(handle_)));
        if (gate == nullptr || gate->wait(kTimeoutMs) != platform::WaitOutcome::Gained) {
            return false;
        }
        bool claimed = false;
        for (int attempt = 0; attempt < 1000 && !claimed; ++attempt) {
            claimed = libusb_claim_interface(handle_, 0) == 0;
            if (!claimed) {
                gate->ring();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        gate->release();
        return claimed;
    }
    void release() { libusb_release_interface(handle_, 0); }

    bool control(uint8_t type, uint8_t* data, uint16_t length) {
        return libusb_control_transfer(handle_, type, 0x35, kRegister, 0, data, length,
                                       kTimeoutMs) >= 0;
    }
    bool interrupt() {
        uint8_t buffer[kInterruptSize];
        int moved = 0;
        return libusb_interrupt_transfer(handle_, 0x83, buffer, sizeof buffer, &moved,
                                         kTimeoutMs) == 0;
    }
    bool bulkRoundTrip(int dataSize) {
        std::vector<uint8_t> block(static_cast<std::size_t>(dataSize) + 4, 0);
        block[0] = static_cast<uint8_t>(block.size());
        block[1] = static_cast<uint8_t>(block.size() >> 8);
        block[2] = kClass;
        int moved = 0;
        if (libusb_bulk_transfer(handle_, 0x02, block.data(), static_cast<int>(block.size()),
                                 &moved, kTimeoutMs) != 0) {
            return false;
        }
        // Packets with the 8-byte header until one has bit 0 of its flags clear.
        uint8_t packet[kPacketSize];
        do {
            if (libusb_bulk_transfer(handle_, 0x81, packet, sizeof packet, &moved, kTimeoutMs) !=
                    0 ||
                moved < 8) {
                return false;
            }
        } while ((packet[6] & 1) != 0);
        return true;
    }

  private:
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

struct Measured {
    double requests = 0;
    double transactions = 0;
    double us = 0;
};

// Counts and times `iterations` runs of `operation`; null when one fails.
std::optional<Measured> runBatch(const UsbfsEmulator& emulator, int iterations,
                                 const std::function<bool()>& operation) {
    const NodeActivity before = emulator.activity();
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        if (!operation()) {
            return std::nullopt;
        }
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    const NodeActivity after = emulator.activity();
    const double n = iterations;
    return Measured{(after.ioctls - before.ioctls) / n,
                    (after.busTransactions() - before.busTransactions()) / n, us / n};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::unique_ptr<Library> startLibrary(const std::filesystem::path& folder) {
    LibraryConfig config;
    config.bus = transport::libusb::createLibusbBus();
    config.clock = platform::systemClock();
    config.registry =
        std::make_shared<registry::Registry>(folder / "machine.reg", folder / "user.reg");
    config.mutexPrefix = "bench-usb-" + std::to_string(getpid()) + "-";
    config.watchBus = false;
    return std::make_unique<Library>(std::move(config));
}

}  // namespace

std::vector<RequestFigures> measureUsbRequests(int iterations) {
    UsbfsTestbed testbed;
    transport::simulated::InstrumentConfig config;
    config.product = kProduct;
    config.serial = kSerial;
    config.bulkHeader = 8;
    config.registers[{kRegister, 0}].bytes = {1, 2, 3, 4};
    UsbfsEmulator& emulator =
        testbed.plug(std::make_shared<transport::simulated::Instrument>(std::move(config)), 2, 1);

    const std::filesystem::path folder = testbed.claimsFolder();
    auto library = startLibrary(folder);
    int32_t handle = 0;
    BareDevice bare;
    if (library->openDevice(kResource, &handle) != ZT_SUCCESS || !bare.ok() ||
        setAttribute(*library, handle, ZT_ATTR_READ_MODE, 1) != 0 ||
        setAttribute(*library, handle, ZT_ATTR_TIMEOUT, kTimeoutMs) != 0) {
        return {};
    }
    std::vector<uint8_t> value{1, 2, 3, 4};
    std::vector<uint8_t> small(kSmallData, 0x5A);
    std::vector<uint8_t> large(kLargeData, 0xA5);
    std::vector<uint8_t> reply(65535);
    struct Operation {
        const char* name;
        std::function<bool()> library;
        std::function<bool()> bare;
    };
    const std::vector<Operation> operations{
        {"register write with completion",
         [&] { return setRegister(*library, handle, kRegister, 0, value.data(), 4) == ZT_SUCCESS; },
         [&] { return bare.control(0x40, value.data(), 4) && bare.interrupt(); }},
        {"register read",
         [&] { return getRegister(*library, handle, kRegister, 0, value.data(), 4) >= 0; },
         [&] { return bare.control(0xC0, value.data(), 4) && bare.interrupt(); }},
        {"event poll",
         [&] {
             int32_t eventId = 0;
             const ZtStatus status = handleEvent(*library, handle, &eventId, nullptr, nullptr);
             return status == ZT_SUCCESS || status == ZT_ERROR_QUEUE_EMPTY;
         },
         [&] { return bare.interrupt(); }},
        {"64-byte bulk round trip",
         [&] {
             return writeData(*library, handle, kClass, small.data(), kSmallData) == ZT_SUCCESS &&
                    readData(*library, handle, kClass, reply.data(), 65535) == kSmallData;
         },
         [&] { return bare.bulkRoundTrip(kSmallData); }},
        {"60,000-byte bulk round trip",
         [&] {
             return writeData(*library, handle, kClass, large.data(), kLargeData) == ZT_SUCCESS &&
                    readData(*library, handle, kClass, reply.data(), 65535) == kLargeData;
         },
         [&] { return bare.bulkRoundTrip(kLargeData); }},
    };
    // The machine is shared and its load drifts: both ways run in alternating batches, and
    // each time is the median of its batches. Counts do not drift; the last batch's stand.
    std::vector<RequestFigures> figures;
    for (const Operation& operation : operations) {
        if (!bare.claim() || !operation.bare()) {
            return {};
        }
        bare.release();
        if (!operation.library()) {  // first use: the halt clears of a new connection
            return {};
        }
        RequestFigures row;
        row.operation = operation.name;
        std::vector<double> bareTimes;
        std::vector<double> libraryTimes;
        for (int batch = 0; batch < kBatches; ++batch) {
            if (!bare.claim()) {
                return {};
            }
            const std::optional<Measured> bareRun =
                runBatch(emulator, iterations / kBatches, operation.bare);
            bare.release();
            const std::optional<Measured> libraryRun =
                runBatch(emulator, iterations / kBatches, operation.library);
            if (!bareRun || !libraryRun) {
                return {};
            }
            bareTimes.push_back(bareRun->us);
            libraryTimes.push_back(libraryRun->us);
            row.bareRequests = bareRun->requests;
            row.bareTransactions = bareRun->transactions;
            row.libraryRequests = libraryRun->requests;
            row.libraryTransactions = libraryRun->transactions;
        }
        row.bareUs = median(bareTimes);
        row.libraryUs = median(libraryTimes);
        figures.push_back(row);
    }
    library->closeDevice(handle);
    return figures;
}

}  // namespace tarvek::bench
