// The real bus through libusb-1.0.
#include "library/transport/libusb/libusb_bus.h"

#include "library/transport/libusb/libusb_change_reports.h"
#include "library/transport/libusb/libusb_context.h"
#include "library/transport/libusb/libusb_device_list.h"
#include "library/transport/libusb/libusb_interface_claim.h"
#include "library/transport/libusb/libusb_usb_device.h"

namespace tarvek::transport::libusb {

namespace {

// Serves the library's Bus interface from libusb. Each device list comes from a fresh
// libusb_get_device_list on the shared context and is wrapped in a LibusbDeviceList that keeps
// references of its own. Devices are created unopened. Change reports go to a LibusbChangeReports
// object that watches on a context of its own. A null context stands for a machine without USB:
// lists are then empty rather than failures, and the reports never start.
class LibusbBus final : public Bus {
  public:
    LibusbBus(std::shared_ptr<LibusbContext> context, const LibusbBusOptions& options)
        : context_(std::move(context)),
          reports_(context_, options.pollDeviceList, options.pollIntervalMs) {}

    platform::ObjectAccess objectAccess() const override { return instrumentObjectAccess(); }

    std::shared_ptr<const DeviceInterfaceList> buildDeviceInterfaceList() override {
        if (context_ == nullptr) {
            // libusb could not start: no USB on this machine, so no device is present.
            return std::make_shared<LibusbDeviceList>(nullptr, nullptr, 0);
        }
        libusb_device** devices = nullptr;
        // A negative count is a libusb error, and null then tells the caller that no list could be
        // built, unlike the empty list returned for a missing context.
        const ssize_t count = libusb_get_device_list(context_->get(), &devices);
        if (count < 0) {
            return nullptr;
        }
        auto list =
            std::make_shared<LibusbDeviceList>(context_, devices, static_cast<std::size_t>(count));
        // Passing 1 drops one reference per device, so any device the list skipped because its
        // descriptor could not be read is released here.
        libusb_free_device_list(devices, 1);  // the list holds references of its own
        return list;
    }

    std::unique_ptr<UsbDevice> createDevice() override {
        return std::make_unique<LibusbUsbDevice>();
    }

    void startChangeReports(BusChangeListener listener) override {
        reports_.start(std::move(listener));
    }

    void stopChangeReports() override { reports_.stop(); }

  private:
    std::shared_ptr<LibusbContext> context_;  // null without USB
    LibusbChangeReports reports_;
};

}  // namespace

std::shared_ptr<Bus> createLibusbBus() {
    return createLibusbBus(LibusbBusOptions{});
}

std::shared_ptr<Bus> createLibusbBus(const LibusbBusOptions& options) {
    // A failed libusb_init gives a null context, yet a bus is still made; its change reports then
    // stay idle.
    return std::make_shared<LibusbBus>(LibusbContext::create(), options);
}

}  // namespace tarvek::transport::libusb
