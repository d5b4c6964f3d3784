// A library of its own over a simulated bus for one benchmark: the bus file and the hives in a
// temporary folder, the system clock (the figures are real time), no hot-plug watcher, and
// named mutexes under a prefix no other process uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "library/frame/library.h"
#include "library/transport/simulated/simulated_bus.h"
#include "library/transport/transport.h"

namespace tarvek::bench {

class BenchLibrary {
  public:
    // Starts the library on the bus described by `yaml`, its instruments this library's own
    // or (`BusSharing::Machine`) in shared memory as the loaded library has them. `ok()` tells
    // whether the bus file was read; a benchmark skips itself when not.
    explicit BenchLibrary(const std::string& yaml, transport::simulated::BusSharing sharing =
                                                       transport::simulated::BusSharing::Private);
    ~BenchLibrary();
    BenchLibrary(const BenchLibrary&) = delete;
    BenchLibrary& operator=(const BenchLibrary&) = delete;

    bool ok() const { return ok_; }
    Library& library() { return *library_; }
    transport::simulated::SimulatedBus& bus() { return *bus_; }

    // A session on `resource`, or -1.
    int32_t open(const std::string& resource);

    // A connection object of our own on device number `number`, bypassing the library: the
    // baseline of the transport's own cost. Null when it cannot be opened.
    std::unique_ptr<transport::UsbDevice> connectDirect(int number);

    // connectDirect with both bulk pipes bound for the whole run; false when any of it cannot
    // be had.
    struct BulkPipes {
        std::unique_ptr<transport::UsbDevice> device;
        std::unique_ptr<transport::PipeBinding> out;
        std::unique_ptr<transport::PipeBinding> in;
    };
    bool connectBulk(int number, BulkPipes& pipes);

  private:
    std::filesystem::path folder_;
    std::string mutexPrefix_;
    bool ok_ = false;
    std::shared_ptr<transport::simulated::SimulatedBus> bus_;
    std::unique_ptr<Library> library_;
};

// The bus file of `count` plain instruments (product 0x0021, serials 1..count) that answer
// at once, each with `extra` appended to its entry (indented YAML keys, may be empty).
std::string instrumentsYaml(int count, const std::string& extra = "");

}  // namespace tarvek::bench
