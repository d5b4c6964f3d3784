// Chooses the bus at load: the simulated instruments of TARVEK_SIMULATION, else libusb.
#pragma once

#include <memory>

#include "library/transport/transport.h"
#include "platform/clock.h"

namespace tarvek::transport {

std::shared_ptr<Bus> createBusFromEnvironment(std::shared_ptr<platform::Clock> clock);

}  // namespace tarvek::transport
