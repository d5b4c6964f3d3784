// Reading a simulated-bus file: YAML text in, the configurations of its instruments out, or
// one message that names the file and the line at fault.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "simulation/instrument.h"

namespace tarvek::transport::simulated {

struct BusFile {
    std::vector<InstrumentConfig> instruments;  // in file order, present or not
    std::string error;                          // "FILE:LINE: what is wrong"; empty when read
    bool ok() const { return error.empty(); }
};

// Never throws; any text, however malformed, gives instruments or an error. An empty text,
// or one whose `instruments` is empty, describes an empty bus.
[[nodiscard]] BusFile parseBusFile(std::string_view text, std::string_view fileName) noexcept;

// Reads and parses `file`. A path that cannot be opened or read as a file (missing, a folder,
// below a file) is an error too, with the system's reason: "FILE: cannot be read: Is a directory".
[[nodiscard]] BusFile readBusFile(const std::filesystem::path& file) noexcept;

}  // namespace tarvek::transport::simulated
