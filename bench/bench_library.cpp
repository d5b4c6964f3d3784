// The per-benchmark library over a simulated bus.
#include "bench/bench_library.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "bench/process_library.h"
#include "platform/clock.h"
#include "platform/registry/registry.h"
#include "simulation/shared_state.h"

namespace tarvek::bench {
namespace {

// Numbers this process's instances 0, 1, 2, ...; with the pid it makes each instance's tag
// distinct, e.g. the third one in pid 4242 gets "4242-2".
int nextInstance() {
    static int counter = 0;
    return counter++;
}

}  // namespace

// The folder and bus file are written before the bus is built because the bus is given the file's
// path; the library is built last from the bus and clock it shares.
BenchLibrary::BenchLibrary(const std::string& yaml, transport::simulated::BusSharing sharing) {
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(nextInstance());
    folder_ = std::filesystem::temp_directory_path() / ("tarvek-bench-" + tag);
    mutexPrefix_ = "bench-" + tag + "-";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "bus.yaml") << yaml;
    const std::shared_ptr<platform::Clock> clock = platform::systemClock();
    bus_ =
        std::make_shared<transport::simulated::SimulatedBus>(folder_ / "bus.yaml", clock, sharing);
    LibraryConfig config;
    config.bus = bus_;
    config.clock = clock;
    // Both hives live in the run's folder, so they are removed with it.
    config.registry =
        std::make_shared<registry::Registry>(folder_ / "machine.reg", folder_ / "user.reg");
    config.mutexPrefix = mutexPrefix_;
    // Without the watcher, the device list changes only when the benchmark asks for an update.
    config.watchBus = false;
    library_ = std::make_unique<Library>(std::move(config));
    // Every bus here has instruments: none listed means the file was not read.
    ok_ = library_->deviceCount() > 0;
}

// The library and then the bus are reset before their named objects and folder are removed.
BenchLibrary::~BenchLibrary() {
    library_.reset();
    bus_.reset();
    // The library leaves its named mutexes and reply mailboxes for other processes to meet;
    // ours are private to this run, and thousands of instances would otherwise litter /dev/shm.
    removeInstrumentObjects(mutexPrefix_);
    // Removes what the bus shares for this file, which a BusSharing::Machine bus keeps in shared
    // memory.
    transport::simulated::removeSharedObjects(folder_ / "bus.yaml");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Any status other than ZT_SUCCESS gives -1; an opened session stays open until the library is
// destroyed.
int32_t BenchLibrary::open(const std::string& resource) {
    int32_t handle = 0;
    return library_->openDevice(resource.c_str(), &handle) == ZT_SUCCESS ? handle : -1;
}

std::unique_ptr<transport::UsbDevice> BenchLibrary::connectDirect(int number) {
    const std::shared_ptr<const transport::DeviceInterfaceList> list =
        bus_->buildDeviceInterfaceList();
    std::unique_ptr<transport::UsbDevice> device = bus_->createDevice();
    // A device that cannot be opened is dropped here and the caller gets null.
    if (device->open(number, list.get()) != transport::TRANSPORT_SUCCESS) {
        return nullptr;
    }
    return device;
}

bool BenchLibrary::connectBulk(int number, BulkPipes& pipes) {
    // When the bus file was not read, device is null and the short-circuit keeps both bindPipe
    // calls from running.
    pipes.device = ok() ? connectDirect(number) : nullptr;
    return pipes.device != nullptr &&
           pipes.device->bindPipe(transport::BULK_OUT_ENDPOINT, pipes.out) ==
               transport::TRANSPORT_SUCCESS &&
           pipes.device->bindPipe(transport::BULK_IN_ENDPOINT, pipes.in) ==
               transport::TRANSPORT_SUCCESS;
}

// For count 2 and empty extra: two entries with serials "1" and "2", each model "Demo Scope DS-21"
// and latency_us 0.
std::string instrumentsYaml(int count, const std::string& extra) {
    std::ostringstream yaml;
    yaml << "instruments:\n";
    for (int i = 1; i <= count; ++i) {
        yaml << "  - product: 0x0021\n"
             << "    serial: \"" << i << "\"\n"
             << "    model: \"Demo Scope DS-21\"\n"
             << "    latency_us: 0\n"
             << extra;
    }
    return yaml.str();
}

}  // namespace tarvek::bench
