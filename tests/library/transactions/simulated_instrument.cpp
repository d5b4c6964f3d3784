// The simulated-bus fixture.
#include "tests/library/transactions/simulated_instrument.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "library/transport/simulated/simulated_bus.h"
#include "simulation/shared_state.h"

namespace tarvek::testing {

SimulatedInstrument::SimulatedInstrument(const std::string& instruments,
                                         std::shared_ptr<platform::Clock> clock) {
    // The process id separates concurrent test processes, and the atomic counter separates
    // fixtures within one process, so no two fixtures share a bus file.
    static std::atomic<int> counter{0};
    file_ = std::filesystem::temp_directory_path() /
            ("tarvek-transactions-" + std::to_string(getpid()) + "-" +
             std::to_string(counter.fetch_add(1)) + ".yaml");
    // The temporary stream flushes and closes at the end of this statement, so the file is
    // complete before the bus reads it.
    std::ofstream(file_) << "instruments:\n" << instruments;
    bus_ = transport::simulated::createSimulatedBus(file_, std::move(clock));
}

SimulatedInstrument::~SimulatedInstrument() {
    // Dropping the bus first means nothing still uses the shared objects or the file when they are
    // removed below.
    bus_.reset();
    // The instrument's state is machine-wide and would outlive the test.
    transport::simulated::removeSharedObjects(file_);
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

std::shared_ptr<transport::UsbDevice> SimulatedInstrument::open(int number) {
    // `list` is passed to open by raw pointer, so it is kept alive for the whole call.
    const auto list = bus_->buildDeviceInterfaceList();
    std::shared_ptr<transport::UsbDevice> device = bus_->createDevice();
    if (device->open(number, list.get()) != transport::TRANSPORT_SUCCESS ||
        device->selectConfiguration() != transport::TRANSPORT_SUCCESS) {
        return nullptr;
    }
    return device;
}

}  // namespace tarvek::testing
