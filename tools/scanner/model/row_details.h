// What a row of the instrument table tells on closer look: the module resource string that
// programs open, the box resource string, and who can use its logical name. The library's name
// lookup reads only the machine store, so a name that exists in the user's store alone opens
// nothing in a host program although the scanner and the monitor show and use it.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "tools/scanner/model/instrument_table.h"

namespace tarvek::scanner {

// MachineWide when the machine store holds a subkey of that name (letter case ignored),
// Personal otherwise; None for an unnamed row.
NameScope nameScopeOf(const registry::Registry& registry, std::string_view name);

// Sets the scope of every row from its label.
void markNameScopes(InstrumentTable& table, const registry::Registry& registry);

// The row's tooltip: one line each for the module and box resource strings and the name.
std::string rowDetails(const TableRow& row);

}  // namespace tarvek::scanner
