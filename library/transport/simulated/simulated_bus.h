// The bus of simulated instruments described by a YAML file (TARVEK_SIMULATION).
#pragma once

#include <filesystem>
#include <memory>

#include "library/transport/transport.h"
#include "platform/clock.h"

namespace tarvek::transport::simulated {

// Reads `file` now (a file that cannot be parsed: one message on standard error naming the
// file and line, and an empty bus) and watches it for changes while change reports run.
// Pipe time-outs run on `clock`.
std::shared_ptr<Bus> createSimulatedBus(const std::filesystem::path& file,
                                        std::shared_ptr<platform::Clock> clock);

}  // namespace tarvek::transport::simulated
