// The scan of a device-list update, one device number at a time through a scratch
// connection object.
#include "library/inventory/bus_scan.h"

#include <algorithm>
#include <array>
#include <optional>

#include "library/transport/string_descriptor.h"
#include "library/transport/wire_constants.h"

namespace tarvek {
namespace {

// This is the upper bound of the scan loop; the loop stops earlier at the first number the
// transport reports as having no instance.
constexpr int kMaxDeviceNumbers = 256;
constexpr std::size_t kSerialDescriptorSize = 512;

// These are offsets in the standard USB device descriptor: idVendor at byte 8, idProduct at 10,
// and the iSerialNumber string index at 16.
constexpr std::size_t kVendorOffset = 8;
constexpr std::size_t kProductOffset = 10;
constexpr std::size_t kSerialIndexOffset = 16;

// Reads a little-endian 16-bit field: 0x34 at `at` and 0x12 at `at + 1` give 0x1234.
int32_t word(const std::array<uint8_t, transport::DEVICE_DESCRIPTOR_SIZE>& d, std::size_t at) {
    return d[at] | (d[at + 1] << 8);
}

int32_t readSerialNumber(transport::UsbDevice& device, uint8_t index) {
    std::array<uint8_t, kSerialDescriptorSize> buffer{};
    auto size = static_cast<uint32_t>(buffer.size());
    if (device.readStringDescriptor(index, 0, buffer.data(), size) !=
        transport::TRANSPORT_SUCCESS) {
        // A failed read hands an empty span to serialNumberFromDescriptor; the min below also
        // keeps a reported size larger than the buffer from reaching past it.
        size = 0;
    }
    return transport::serialNumberFromDescriptor(
        std::span(buffer.data(), std::min<std::size_t>(size, buffer.size())));
}

std::optional<TSZtMScan> readCarrierScan(transport::UsbDevice& device) {
    std::array<uint8_t, kCarrierScanSize> answer{};
    auto length = static_cast<uint32_t>(answer.size());
    const transport::VendorRequest request{kRegisterRequest, kCarrierScanCapability, 0};
    // A failed request or an empty answer yields no block, and describeDevice then leaves the
    // carrier out of the scan; a short answer is zero-filled by fromAnswer.
    if (device.vendorInRequest(request, answer.data(), length) != transport::TRANSPORT_SUCCESS ||
        length == 0) {
        return std::nullopt;
    }
    return TSZtMScan::fromAnswer(
        std::span(answer.data(), std::min<std::size_t>(length, answer.size())));
}

// Scans one opened device number into `scan`.
void describeDevice(transport::UsbDevice& device, int number, BusScan& scan) {
    std::array<uint8_t, transport::DEVICE_DESCRIPTOR_SIZE> descriptor{};
    // A device whose descriptor cannot be read, or whose vendor is not the instrument vendor, adds
    // nothing to the scan.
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
        std::optional<TSZtMScan> block = readCarrierScan(device);
        if (!block) {
            return;
        }
        // The carrier's own record takes its model serial number from the block, and the block is
        // kept so that applyCarrierScans can stamp it onto the modules in its slots.
        record.modelSerialNumber = block->modelSerialNumber();
        scan.carrierScans.push_back(*block);
    }
    scan.devices.push_back(std::move(record));
}

}  // namespace

BusScan scanBus(transport::Bus& bus, const transport::DeviceInterfaceList* list) {
    BusScan scan;
    // One connection object is reused for every number, so it is closed after each open attempt,
    // failed ones included, before the next open.
    std::unique_ptr<transport::UsbDevice> scratch = bus.createDevice();
    for (int number = 0; number < kMaxDeviceNumbers; ++number) {
        const transport::TransportStatus opened = scratch->open(number, list);
        // TRANSPORT_NO_INSTANCE ends the scan; any other failure just skips this number.
        if (opened == transport::TRANSPORT_NO_INSTANCE) {
            scratch->close();
            break;
        }
        if (opened == transport::TRANSPORT_SUCCESS) {
            describeDevice(*scratch, number, scan);
        }
        scratch->close();
    }
    return scan;
}

}  // namespace tarvek
