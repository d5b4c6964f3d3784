// One instrument on a simulated bus, written to a temporary bus file for the test's life.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "library/transport/transport.h"
#include "platform/clock.h"

namespace tarvek::testing {

class SimulatedInstrument {
  public:
    // `instruments` is the YAML list under `instruments:`.
    SimulatedInstrument(const std::string& instruments, std::shared_ptr<platform::Clock> clock);
    ~SimulatedInstrument();
    SimulatedInstrument(const SimulatedInstrument&) = delete;
    SimulatedInstrument& operator=(const SimulatedInstrument&) = delete;

    // A connection object opened on device `number`, configuration selected; null on failure.
    std::shared_ptr<transport::UsbDevice> open(int number = 0);

  private:
    std::filesystem::path file_;
    std::shared_ptr<transport::Bus> bus_;
};

}  // namespace tarvek::testing
