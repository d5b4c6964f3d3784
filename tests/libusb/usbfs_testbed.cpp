// A umockdev testbed holding emulated USB devices on a bus of its claims folder.
#include "tests/libusb/usbfs_testbed.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "library/transport/libusb/libusb_interface_claim.h"

namespace tarvek::transport::libusb::testing {

namespace {

constexpr int kUsbDeviceMajor = 189;

// The bus number names the machine-wide gate at which processes queue for a device's claim:
// testbeds of one claims folder (the processes of one test) share a bus, other tests running
// at the same time get another one.
int busOf(const std::string& claimsFolder) {
    constexpr int kFirstBus = 2;
    constexpr int kBuses = 250;
    return kFirstBus + static_cast<int>(std::hash<std::string>{}(claimsFolder) % kBuses);
}

std::string hex(const uint8_t* bytes, std::size_t size) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::string nodeName(int bus, int address) {
    char name[32];
    std::snprintf(name, sizeof name, "bus/usb/%03d/%03d", bus, address);
    return name;
}

// The record of a device as umockdev-record writes it: what libusb reads from sysfs and
// udev to list the device without opening it.
std::string deviceRecord(const simulated::Instrument& instrument, int bus, int address, int port,
                         bool configured) {
    const auto device = instrument.deviceDescriptor();
    const auto configuration = instrument.configurationDescriptor();
    const std::string node = nodeName(bus, address);
    char text[512];
    std::snprintf(text, sizeof text,
                  "P: /devices/pci0000:00/usb%d/%d-%d\n"
                  "N: %s\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: DEVNAME=/dev/%s\n"
                  "E: BUSNUM=%03d\n"
                  "E: DEVNUM=%03d\n"
                  "A: busnum=%d\\n\n"
                  "A: devnum=%d\\n\n"
                  "A: devpath=%d\\n\n"
                  "A: bConfigurationValue=%s\n"
                  "A: speed=480\\n\n"
                  "A: dev=%d:%d\\n\n",
                  bus, bus, port, node.c_str(), node.c_str(), bus, address, bus, address, port,
                  configured ? "1\\n" : "", kUsbDeviceMajor, (bus - 1) * 128 + address - 1);
    return std::string(text) + "H: descriptors=" + hex(device.data(), device.size()) +
           hex(configuration.data(), configuration.size()) + "\n";
}

}  // namespace

std::shared_ptr<simulated::Instrument> makeInstrument(uint16_t vendor, uint16_t product,
                                                      const std::string& serial) {
    simulated::InstrumentConfig config;
    config.vendor = vendor;
    config.product = product;
    config.serial = serial;
    return std::make_shared<simulated::Instrument>(std::move(config));
}

UsbfsTestbed::UsbfsTestbed(std::string claimsFolder)
    : testbed_(umockdev_testbed_new()), claimsFolder_(std::move(claimsFolder)) {
    if (claimsFolder_.empty()) {
        gchar* root = umockdev_testbed_get_root_dir(testbed_);  // ours to free
        claimsFolder_ = root;
        g_free(root);
    }
    bus_ = busOf(claimsFolder_);
}

UsbfsTestbed::~UsbfsTestbed() {
    // The testbed first: it stops umockdev's thread, which calls into the emulators.
    g_object_unref(testbed_);
    devices_.clear();
}

std::string UsbfsTestbed::claimGatePrefix(const std::string& claimsFolder) {
    return libusb::claimGatePrefix(static_cast<unsigned>(busOf(claimsFolder)));
}

UsbfsEmulator& UsbfsTestbed::plug(std::shared_ptr<simulated::Instrument> instrument, int address,
                                  int port, bool configured) {
    Device device;
    device.address = address;
    device.emulator =
        std::make_unique<UsbfsEmulator>(std::move(instrument), claimsFolder_, address);
    const std::string devnode = "/dev/" + nodeName(bus_, address);
    // The handler first, so that libusb finds it when the arrival makes it open the node.
    umockdev_testbed_attach_ioctl(testbed_, devnode.c_str(), device.emulator->handler(), nullptr);
    const std::string record =
        deviceRecord(device.emulator->instrument(), bus_, address, port, configured);
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), nullptr)) {
        throw std::runtime_error("umockdev refused the device record");
    }
    char syspath[96];
    std::snprintf(syspath, sizeof syspath, "/sys/devices/pci0000:00/usb%d/%d-%d", bus_, bus_, port);
    device.syspath = syspath;
    devices_.push_back(std::move(device));
    return *devices_.back().emulator;
}

void UsbfsTestbed::unplug(int address) {
    const auto device = std::find_if(devices_.begin(), devices_.end(),
                                     [&](const Device& d) { return d.address == address; });
    if (device == devices_.end()) {
        return;
    }
    device->emulator->markRemoved();
    // The announcement before the removal: the other order loses the event.
    umockdev_testbed_uevent(testbed_, device->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, device->syspath.c_str());
    // The emulator stays: the backend may still reap URBs on descriptors it has open.
}

}  // namespace tarvek::transport::libusb::testing
