// The connection object of one device on the libusb bus.
#pragma once

#include <libusb.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "library/transport/libusb/libusb_device_list.h"
#include "library/transport/libusb/libusb_open_handle.h"
#include "library/transport/transport.h"

namespace tarvek::transport::libusb {

// Devices of other vendors are "opened" without touching them: the object only serves their
// device descriptor, which the kernel read at enumeration, and fails everything else. Opening
// a foreign device needs rights we lack and disturbs its own driver; the library only looks
// at its descriptor to pass it by.
class LibusbUsbDevice final : public UsbDevice {
  public:
    LibusbUsbDevice() = default;
    ~LibusbUsbDevice() override;
    LibusbUsbDevice(const LibusbUsbDevice&) = delete;
    LibusbUsbDevice& operator=(const LibusbUsbDevice&) = delete;

    [[nodiscard]] TransportStatus open(int deviceNumber, const DeviceInterfaceList* list) override;
    void close() override;
    bool isOpen() const override { return open_; }

    [[nodiscard]] TransportStatus readDeviceDescriptor(
        std::span<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor) override;
    [[nodiscard]] TransportStatus readStringDescriptor(uint8_t index, uint16_t languageId,
                                                       uint8_t* buffer, uint32_t& size) override;
    [[nodiscard]] TransportStatus vendorInRequest(const VendorRequest& request, uint8_t* buffer,
                                                  uint32_t& length) override;
    [[nodiscard]] TransportStatus vendorOutRequest(const VendorRequest& request,
                                                   const uint8_t* buffer,
                                                   uint32_t& length) override;
    [[nodiscard]] TransportStatus selectConfiguration() override;
    [[nodiscard]] TransportStatus bindPipe(uint8_t endpoint,
                                           std::unique_ptr<PipeBinding>& binding) override;

  private:
    // TRANSPORT_SUCCESS when control requests can go to the device (mutex_ held).
    [[nodiscard]] TransportStatus usableLocked() const;
    [[nodiscard]] TransportStatus vendorRequest(uint8_t requestType, const VendorRequest& request,
                                                uint8_t* buffer, uint32_t& length);

    // Serialises control operations, open and close, and guards the fields below. Taken
    // before the OpenHandle's own lock.
    mutable std::mutex mutex_;
    std::atomic<bool> open_ = false;
    RawDeviceDescriptor descriptor_{};
    libusb_device* device_ = nullptr;         // referenced while open
    std::shared_ptr<LibusbContext> context_;  // keeps libusb alive while open
    std::shared_ptr<OpenHandle> handle_;      // null for a device of another vendor
};

}  // namespace tarvek::transport::libusb
