// The real bus through libusb-1.0.
#pragma once

#include <cstdint>
#include <memory>

#include "library/transport/transport.h"

namespace tarvek::transport::libusb {

struct LibusbBusOptions {
    // Watch the bus by comparing device lists even where libusb has hot-plug support (which
    // it lacks in containers without udev; there the bus polls anyway).
    bool pollDeviceList = false;
    uint32_t pollIntervalMs = 1000;
};

// A bus on a libusb context of its own. Never null: without USB it lists nothing.
std::shared_ptr<Bus> createLibusbBus();
std::shared_ptr<Bus> createLibusbBus(const LibusbBusOptions& options);

}  // namespace tarvek::transport::libusb
