// The pieces shared by the benchmarks of several processes on one instrument.
#include "bench/process_library.h"

#include <algorithm>

#include "library/transactions/reply_mailbox.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "platform/registry/registry.h"
#include "platform/shared_memory.h"

namespace tarvek::bench {

// Both hives sit in `folder` as machine.reg and user.reg, so every process given the same folder
// and prefix works on the same registry files and the same named mutexes.
std::unique_ptr<Library> startProcessLibrary(const std::filesystem::path& folder,
                                             const std::string& prefix,
                                             std::shared_ptr<transport::Bus> bus) {
    LibraryConfig config;
    config.bus = std::move(bus);
    config.clock = platform::systemClock();
    config.registry =
        std::make_shared<registry::Registry>(folder / "machine.reg", folder / "user.reg");
    config.mutexPrefix = prefix;
    config.watchBus = false;
    return std::make_unique<Library>(std::move(config));
}

std::unique_ptr<Library> startProcessLibrary(const std::filesystem::path& folder,
                                             const std::string& prefix,
                                             transport::simulated::BusSharing sharing) {
    // Delegates to the bus overload with a simulated bus read from `folder`/bus.yaml on the system
    // clock.
    return startProcessLibrary(folder, prefix,
                               std::make_shared<transport::simulated::SimulatedBus>(
                                   folder / "bus.yaml", platform::systemClock(), sharing));
}

void removeInstrumentObjects(const std::string& prefix) {
    platform::removeSharedMemory(platform::sharedMemoryName(prefix).substr(1));
    platform::removeSharedMemory(
        platform::sharedObjectName(kReplyMailboxObjectPrefix, prefix).substr(1));
}

double percentile(std::vector<double> values, double fraction) {
    // Returning early also keeps `values.size() - 1` below from wrapping around on an empty
    // vector.
    if (values.empty()) {
        return 0;
    }
    // `values` is taken by value, so this sort leaves the caller's vector unchanged.
    std::sort(values.begin(), values.end());
    // The index is truncated, not rounded: 100 values at 0.99 give 98.01, so index 98, the second
    // largest; 1.0 gives the largest.
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

}  // namespace tarvek::bench
