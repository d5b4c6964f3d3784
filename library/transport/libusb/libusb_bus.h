// The real bus through libusb-1.0.
#pragma once

#include <memory>

#include "library/transport/transport.h"

namespace tarvek::transport::libusb {

// A bus on a libusb context of its own. Never null: without USB it lists nothing.
std::shared_ptr<Bus> createLibusbBus();

}  // namespace tarvek::transport::libusb
