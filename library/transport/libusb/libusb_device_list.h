// A snapshot of the devices on the bus, numbered in a stable order.
#pragma once

#include <libusb.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "library/transport/libusb/libusb_context.h"
#include "library/transport/transport.h"

namespace tarvek::transport::libusb {

using RawDeviceDescriptor = std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE>;

// One listed device: a reference on libusb's device object and its device descriptor as
// the kernel read it at enumeration, known without opening the device.
struct ListedDevice {
    libusb_device* device = nullptr;
    RawDeviceDescriptor descriptor{};
    uint16_t vendorId = 0;
};

class LibusbDeviceList final : public DeviceInterfaceList {
  public:
    // Takes a reference on every device of `devices` (which the caller frees as it likes)
    // and numbers them by bus, then port path, then address: the order in which they hang on
    // the bus, which does not change when an unrelated device comes or goes elsewhere.
    LibusbDeviceList(std::shared_ptr<LibusbContext> context, libusb_device* const* devices,
                     std::size_t count);
    ~LibusbDeviceList() override;
    LibusbDeviceList(const LibusbDeviceList&) = delete;
    LibusbDeviceList& operator=(const LibusbDeviceList&) = delete;

    std::size_t size() const override { return devices_.size(); }
    const ListedDevice& at(std::size_t number) const { return devices_[number]; }
    const std::shared_ptr<LibusbContext>& context() const { return context_; }

  private:
    std::shared_ptr<LibusbContext> context_;
    std::vector<ListedDevice> devices_;
};

// The 18 bytes of a device descriptor as they travel on the wire (little-endian fields).
RawDeviceDescriptor rawDeviceDescriptor(const libusb_device_descriptor& descriptor);

}  // namespace tarvek::transport::libusb
