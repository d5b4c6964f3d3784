// The one place that decides which backend serves the library.
#include "library/transport/bus_factory.h"

#include <cstdlib>

#include "library/transport/libusb/libusb_bus.h"
#include "library/transport/simulated/simulated_bus.h"
#include "simulation/bus_file_identity.h"

namespace tarvek::transport {

namespace {

// The bus file that TARVEK_SIMULATION names, or null for the real bus.
const char* simulationFile() {
    const char* file = std::getenv("TARVEK_SIMULATION");
    return file != nullptr && *file != '\0' ? file : nullptr;
}

}  // namespace

std::shared_ptr<Bus> createBusFromEnvironment(std::shared_ptr<platform::Clock> clock) {
    if (const char* file = simulationFile()) {
        return simulated::createSimulatedBus(file, std::move(clock));
    }
    return libusb::createLibusbBus();
}

std::string mutexPrefixFromEnvironment() {
    const char* file = simulationFile();
    return file != nullptr ? simulated::namedMutexPrefix(file) : std::string();
}

}  // namespace tarvek::transport
