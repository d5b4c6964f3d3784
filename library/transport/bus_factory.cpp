// The one place that decides which backend serves the library.
#include "library/transport/bus_factory.h"

#include <cstdlib>

#include "library/transport/libusb/libusb_bus.h"
#include "library/transport/simulated/simulated_bus.h"

namespace tarvek::transport {

std::shared_ptr<Bus> createBusFromEnvironment(std::shared_ptr<platform::Clock> clock) {
    if (const char* file = std::getenv("TARVEK_SIMULATION"); file != nullptr && *file != '\0') {
        return simulated::createSimulatedBus(file, std::move(clock));
    }
    return libusb::createLibusbBus();
}

}  // namespace tarvek::transport
