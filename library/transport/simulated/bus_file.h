// Reading a simulated-bus file: YAML text in, the configurations of its instruments out, or
// one message that names the file and the line at fault.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/transport/simulated/instrument.h"

namespace tarvek::transport::simulated {

struct BusFile {
    std::vector<InstrumentConfig> instruments;  // in file order, present or not
    std::string error;                          // "FILE:LINE: what is wrong"; empty when read
    bool ok() const { return error.empty(); }
};

// Never throws; any text, however malformed, gives instruments or an error. An empty text,
// or one whose `instruments` is empty, describes an empty bus.
[[nodiscard]] BusFile parseBusFile(std::string_view text, std::string_view fileName) noexcept;

// Reads and parses `file`; a file that cannot be read is an error too.
[[nodiscard]] BusFile readBusFile(const std::filesystem::path& file) noexcept;

}  // namespace tarvek::transport::simulated
