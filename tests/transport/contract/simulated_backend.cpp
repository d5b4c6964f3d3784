// The simulated bus as a contract backend: a bus file of one instrument in a private folder, on
// the system clock so that time-outs take the time they take on the real bus.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "library/transport/simulated/simulated_bus.h"
#include "platform/clock.h"
#include "tests/transport/contract/backend.h"

namespace tarvek::transport::contract {
namespace {

class SimulatedBackend final : public Backend {
  public:
    SimulatedBackend() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvek-contract-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            folder_ = pattern;
        }
        file_ = folder_ / "bus.yaml";
    }

    ~SimulatedBackend() override {
        bus_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    Bus& plug(const std::string& entry) override {
        write("instruments:\n  - " + entry + "\n");
        bus_ = std::make_shared<simulated::SimulatedBus>(file_, platform::systemClock());
        return *bus_;
    }

    void unplug() override {
        write("instruments: []\n");
        (void)bus_->reload();
    }

    // A waiting reader of this bus leaves no trace to look for.
    bool awaitWaitingTransfer() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }

  private:
    // Replaced at once, as editors do: the bus never reads half a file.
    void write(const std::string& text) {
        const auto temporary = folder_ / ".bus.yaml.new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << text;
        }
        std::filesystem::rename(temporary, file_);
    }

    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::shared_ptr<simulated::SimulatedBus> bus_;
};

}  // namespace

std::unique_ptr<Backend> makeSimulatedBackend() {
    return std::make_unique<SimulatedBackend>();
}

}  // namespace tarvek::transport::contract
