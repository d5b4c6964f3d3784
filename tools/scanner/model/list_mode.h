// The scanner's text mode for machines without a display and for scripts: the table as the
// window would show it right after start, one line per row, the four columns separated by tabs.
#pragma once

#include <ostream>

#include "platform/registry/registry.h"
#include "tools/common/library_api.h"
#include "tools/scanner/model/instrument_table.h"
#include "tools/scanner/model/setup_check.h"

namespace tarvek::scanner {

// The column headings as one line, for a person reading at a terminal; scripts get rows only.
inline constexpr std::string_view kListHeader =
    "Logical Name\tInstrument\tResource Descriptor\tConnected";

void writeTableText(const InstrumentTable& table, std::ostream& out);

struct ListModeOptions {
    bool header = false;               // standard output is a terminal
    const char* simulation = nullptr;  // TARVEK_SIMULATION
    UsbPaths usb;
};

// Runs start, refresh and end as the program does; library failures go to `err` with the
// texts of the message boxes. A table without rows is explained on `err` (where the scanner
// looked, and how to try the demo). Returns the exit status: 0, or 1 after any library failure.
int runListMode(tools::LibraryApi& library, const registry::Registry& registry, std::ostream& out,
                std::ostream& err, const ListModeOptions& options = {});

}  // namespace tarvek::scanner
