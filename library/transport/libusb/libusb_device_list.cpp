// A snapshot of the devices on the bus, numbered in a stable order.
#include "library/transport/libusb/libusb_device_list.h"

#include <algorithm>
#include <tuple>

namespace tarvek::transport::libusb {

namespace {

// USB allows at most seven tiers of hubs below the root.
constexpr int kMaxPortDepth = 7;

// Turns a libusb device array into a list ordered by bus number, then by the chain of hub port
// numbers, then by address, so numbering does not follow libusb's enumeration order. Each kept
// device takes a reference of its own, which the destructor releases. Its descriptor is rebuilt as
// the 18 bytes of a USB device descriptor, with the two-byte fields little-endian. Devices whose
// descriptor cannot be read are left out.
struct SortKey {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    uint8_t address = 0;
    // The defaulted comparison goes member by member: bus first, then ports lexicographically
    // (ports {1} sorts before {1,2}), then address.
    auto operator<=>(const SortKey&) const = default;
};

SortKey sortKeyOf(libusb_device* device) {
    SortKey key;
    key.bus = libusb_get_bus_number(device);
    std::array<uint8_t, kMaxPortDepth> ports{};
    // A result of zero or below (an error, or a device with no ports) leaves ports empty, so that
    // device sorts first on its bus.
    const int depth = libusb_get_port_numbers(device, ports.data(), kMaxPortDepth);
    if (depth > 0) {
        key.ports.assign(ports.begin(), ports.begin() + depth);
    }
    key.address = libusb_get_device_address(device);
    return key;
}

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void putLittleEndian16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// Offsets 0 to 17 follow the USB device descriptor layout, so the array holds the descriptor as
// its bytes appear on the bus.
RawDeviceDescriptor rawDeviceDescriptor(const libusb_device_descriptor& descriptor) {
    RawDeviceDescriptor raw{};
    raw[0] = descriptor.bLength;
    raw[1] = descriptor.bDescriptorType;
    putLittleEndian16(&raw[2], descriptor.bcdUSB);
    raw[4] = descriptor.bDeviceClass;
    raw[5] = descriptor.bDeviceSubClass;
    raw[6] = descriptor.bDeviceProtocol;
    raw[7] = descriptor.bMaxPacketSize0;
    putLittleEndian16(&raw[8], descriptor.idVendor);
    putLittleEndian16(&raw[10], descriptor.idProduct);
    putLittleEndian16(&raw[12], descriptor.bcdDevice);
    raw[14] = descriptor.iManufacturer;
    raw[15] = descriptor.iProduct;
    raw[16] = descriptor.iSerialNumber;
    raw[17] = descriptor.bNumConfigurations;
    return raw;
}

LibusbDeviceList::LibusbDeviceList(std::shared_ptr<LibusbContext> context,
                                   libusb_device* const* devices, std::size_t count)
    : context_(std::move(context)) {
    std::vector<std::pair<SortKey, ListedDevice>> sorted;
    sorted.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        // Read from what the kernel cached at enumeration: no I/O, no open.
        if (libusb_get_device_descriptor(devices[i], &descriptor) != LIBUSB_SUCCESS) {
            continue;
        }
        ListedDevice listed;
        // The reference is taken before sorting and kept until the destructor, so the caller may
        // free its own array right after construction.
        listed.device = libusb_ref_device(devices[i]);
        listed.descriptor = rawDeviceDescriptor(descriptor);
        listed.vendorId = descriptor.idVendor;
        sorted.emplace_back(sortKeyOf(devices[i]), listed);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    devices_.reserve(sorted.size());
    for (auto& entry : sorted) {
        devices_.push_back(entry.second);
    }
}

// Each unref matches the ref taken in the constructor. context_ is destroyed only after this body,
// so a final libusb_exit comes after these unrefs.
LibusbDeviceList::~LibusbDeviceList() {
    for (const ListedDevice& listed : devices_) {
        libusb_unref_device(listed.device);
    }
}

}  // namespace tarvek::transport::libusb
