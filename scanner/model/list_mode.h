// The scanner's text mode for machines without a display and for scripts: the table as the
// window would show it right after start, one line per row, the four columns separated by tabs.
#pragma once

#include <ostream>

#include "platform/registry/registry.h"
#include "scanner/model/instrument_table.h"
#include "scanner/model/library_api.h"

namespace tarvek::scanner {

void writeTableText(const InstrumentTable& table, std::ostream& out);

// Runs start, refresh and end as the program does; library failures go to `err` with the
// texts of the message boxes. Returns the exit status: 0, or 1 after any library failure.
int runListMode(LibraryApi& library, const registry::Registry& registry, std::ostream& out,
                std::ostream& err);

}  // namespace tarvek::scanner
