// The scan of a device-list update, one device number at a time through a scratch
// connection object.
#include "library/inventory/bus_scan.h"

#include <algorithm>
#include <array>
#include <optional>

#include "library/inventory/device_connection.h"
#include "library/transactions/access_barrier.h"
#include "library/transactions/interrupt_transfer.h"
#include "library/transactions/session_attributes.h"
#include "library/transport/string_descriptor.h"

namespace tarvek {
namespace {

constexpr int kMaxDeviceNumbers = 256;
constexpr std::size_t kSerialDescriptorSize = 512;
constexpr uint8_t kRegisterRequest = 0x35;

constexpr std::size_t kVendorOffset = 8;
constexpr std::size_t kProductOffset = 10;
constexpr std::size_t kSerialIndexOffset = 16;

int32_t word(const std::array<uint8_t, transport::DEVICE_DESCRIPTOR_SIZE>& d, std::size_t at) {
    return d[at] | (d[at + 1] << 8);
}

int32_t readSerialNumber(transport::UsbDevice& device, uint8_t index) {
    std::array<uint8_t, kSerialDescriptorSize> buffer{};
    auto size = static_cast<uint32_t>(buffer.size());
    if (device.readStringDescriptor(index, 0, buffer.data(), size) !=
        transport::TRANSPORT_SUCCESS) {
        size = 0;
    }
    return transport::serialNumberFromDescriptor(
        std::span(buffer.data(), std::min<std::size_t>(size, buffer.size())));
}

// How long the scan waits for a carrier's access mutex. It holds listLock and "TarvekDll"
// meanwhile, which a poll in progress may want next: a short wait, then the scan goes on
// without the mutex rather than stall.
constexpr uint32_t kCarrierAccessWaitMs = 100;
// Each read for the completion of the block read; the carrier sends it at once.
constexpr uint32_t kCompletionReadMs = 100;
// Transfers read at most while looking for it.
constexpr int kCompletionReads = 4;

// Reads the carrier's interrupt pipe until the completion record of its block read has come
// (or the carrier has nothing more to say) and drops that one record; any other record read
// along the way is kept in `others`.
void takeScanCompletion(transport::UsbDevice& device, std::vector<TSEventQueueElement>& others) {
    std::unique_ptr<transport::PipeBinding> binding;
    if (device.bindPipe(transport::INTERRUPT_IN_ENDPOINT, binding) !=
            transport::TRANSPORT_SUCCESS ||
        binding == nullptr || binding->resetPipe() != transport::TRANSPORT_SUCCESS) {
        return;
    }
    bool found = false;
    for (int read = 0; read < kCompletionReads && !found; ++read) {
        std::array<uint8_t, kInterruptTransferSize> buffer{};
        auto length = static_cast<uint32_t>(buffer.size());
        if (binding->pipeRead(buffer.data(), length, kCompletionReadMs) !=
                transport::TRANSPORT_SUCCESS ||
            length == 0) {
            return;
        }
        std::vector<TSEventQueueElement> records;
        if (parseInterruptTransfer(
                std::span(buffer.data(), std::min<std::size_t>(length, buffer.size())), records) !=
            ZT_SUCCESS) {
            continue;
        }
        for (const TSEventQueueElement& record : records) {
            if (!found && record.eventId == kDefaultCompletionEventId &&
                record.wParam == kCarrierScanCapability) {
                found = true;
            } else {
                others.push_back(record);
            }
        }
    }
}

std::optional<TSZtMScan> readCarrierScan(transport::UsbDevice& device) {
    std::array<uint8_t, kCarrierScanSize> answer{};
    auto length = static_cast<uint32_t>(answer.size());
    const transport::VendorRequest request{kRegisterRequest, kCarrierScanCapability, 0};
    if (device.vendorInRequest(request, answer.data(), length) != transport::TRANSPORT_SUCCESS ||
        length == 0) {
        return std::nullopt;
    }
    return TSZtMScan::fromAnswer(
        std::span(answer.data(), std::min<std::size_t>(length, answer.size())));
}

// Scans one opened device number into `scan`.
void describeDevice(transport::UsbDevice& device, int number, const std::string& mutexPrefix,
                    const platform::ObjectAccess& access, BusScan& scan) {
    std::array<uint8_t, transport::DEVICE_DESCRIPTOR_SIZE> descriptor{};
    if (device.readDeviceDescriptor(descriptor) != transport::TRANSPORT_SUCCESS ||
        word(descriptor, kVendorOffset) != transport::INSTRUMENT_VENDOR_ID) {
        return;
    }
    TZuroruduriData record;
    record.vendorId = word(descriptor, kVendorOffset);
    record.productId = word(descriptor, kProductOffset);
    record.serialNumber = readSerialNumber(device, descriptor[kSerialIndexOffset]);
    record.deviceNumber = number;
    if (isCarrier(record.productId)) {
        std::shared_ptr<platform::NamedMutex> accessMutex = platform::NamedMutex::openOrCreate(
            mutexPrefix + accessMutexName(record.productId, record.serialNumber), access);
        AccessHold hold(std::move(accessMutex), kCarrierAccessWaitMs);
        std::optional<TSZtMScan> block = readCarrierScan(device);
        if (!block) {
            return;
        }
        ScannedEvents others{record.vendorId, record.productId, record.serialNumber, {}};
        takeScanCompletion(device, others.records);
        if (!others.records.empty()) {
            scan.carrierEvents.push_back(std::move(others));
        }
        record.modelSerialNumber = block->modelSerialNumber();
        scan.carrierScans.push_back(*block);
    }
    scan.devices.push_back(std::move(record));
}

}  // namespace

BusScan scanBus(transport::Bus& bus, const transport::DeviceInterfaceList* list,
                const std::string& mutexPrefix) {
    BusScan scan;
    std::unique_ptr<transport::UsbDevice> scratch = bus.createDevice();
    for (int number = 0; number < kMaxDeviceNumbers; ++number) {
        const transport::TransportStatus opened = scratch->open(number, list);
        if (opened == transport::TRANSPORT_NO_INSTANCE) {
            scratch->close();
            break;
        }
        if (opened == transport::TRANSPORT_SUCCESS) {
            describeDevice(*scratch, number, mutexPrefix, bus.objectAccess(), scan);
        }
        scratch->close();
    }
    return scan;
}

}  // namespace tarvek
