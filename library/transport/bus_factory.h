// Chooses the bus at load: the simulated instruments of TARVEK_SIMULATION, else libusb.
#pragma once

#include <memory>
#include <string>

#include "library/transport/transport.h"
#include "platform/clock.h"

namespace tarvek::transport {

std::shared_ptr<Bus> createBusFromEnvironment(std::shared_ptr<platform::Clock> clock);

// What goes in front of the library's named mutexes on the bus that the environment chooses:
// nothing on the real bus, the bus file's own prefix on a simulated one.
std::string mutexPrefixFromEnvironment();

}  // namespace tarvek::transport
