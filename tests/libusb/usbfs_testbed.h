// A umockdev testbed holding emulated USB devices on one bus, each answered by a simulated
// instrument through the usbfs emulation. Create it before the libusb context under test:
// libusb must find the emulated /sys and /dev from its start.
#pragma once

#include <umockdev.h>

#include <memory>
#include <string>
#include <vector>

#include "simulation/instrument.h"
#include "tests/libusb/usbfs_emulator.h"

namespace tarvek::transport::libusb::testing {

class UsbfsTestbed {
  public:
    // `claimsFolder`: where the emulated devices keep their interface claims; give two
    // processes the same folder to let them collide as on one real device. Empty: the
    // testbed's own folder.
    explicit UsbfsTestbed(std::string claimsFolder = {});
    ~UsbfsTestbed();
    UsbfsTestbed(const UsbfsTestbed&) = delete;
    UsbfsTestbed& operator=(const UsbfsTestbed&) = delete;

    // Plugs `instrument` in at the testbed's bus, `address`, port `port` of the root hub. The
    // device descriptors come from the instrument (sysfs), strings and transfers through usbfs.
    // `configured`: the kernel has set configuration 1 (else the device is unconfigured).
    UsbfsEmulator& plug(std::shared_ptr<simulated::Instrument> instrument, int address, int port,
                        bool configured = true);
    // Unplugs the device at `address`, as the kernel does: transfers in flight fail, the
    // removal is announced, then the device disappears.
    void unplug(int address);

    const std::string& claimsFolder() const { return claimsFolder_; }

    // The beginning of the names of the claim gates (machine-wide named mutexes) of the
    // devices of every testbed on `claimsFolder`: whoever removes the folder's processes' left
    // overs removes these too.
    static std::string claimGatePrefix(const std::string& claimsFolder);

  private:
    struct Device {
        int address = 0;
        std::string syspath;
        std::unique_ptr<UsbfsEmulator> emulator;
    };

    UMockdevTestbed* testbed_;
    std::string claimsFolder_;
    int bus_ = 0;  // the same for every testbed of one claims folder
    std::vector<Device> devices_;
};

// A simulated instrument with the given identity and the defaults of the bus file.
std::shared_ptr<simulated::Instrument> makeInstrument(uint16_t vendor, uint16_t product,
                                                      const std::string& serial);

}  // namespace tarvek::transport::libusb::testing
