// Row details: name scope and tooltip text.
#include "tools/scanner/model/row_details.h"

#include "tools/common/name_store.h"

namespace tarvek::scanner {

NameScope nameScopeOf(const registry::Registry& registry, std::string_view name) {
    if (name.empty()) {
        return NameScope::None;
    }
    // The empty name would open the store key itself; any other opens only its own subkey.
    registry::Key key;
    // Example: the name "bench" opens the store path followed by "\bench" under the local-machine
    // root. Success means MachineWide. Any failure, whether the key is missing or cannot be
    // opened, counts as Personal.
    const std::string path = std::string(tools::kStorePath) + "\\" + std::string(name);
    return registry.openKey(registry.root(registry::Root::LocalMachine), path, key) ==
                   registry::REG_OK
               ? NameScope::MachineWide
               : NameScope::Personal;
}

void markNameScopes(InstrumentTable& table, const registry::Registry& registry) {
    // One registry open per row, using its label. An unnamed row costs nothing because
    // `nameScopeOf` returns None before opening anything.
    for (std::size_t r = 0; r < table.size(); ++r) {
        TableRow& row = table.row(r);
        row.scope = nameScopeOf(registry, row.label());
    }
}

std::string rowDetails(const TableRow& row) {
    std::string text =
        "Module resource string: " +
        (row.moduleResource.empty() ? std::string("(none stored)") : row.moduleResource);
    text += "\nBox resource string: " + (row.texts[ResourceDescriptor].empty()
                                             ? std::string("(none stored)")
                                             : row.texts[ResourceDescriptor]);
    // Reads only the scope stored in the row, so the tooltip is only as current as the last
    // `markNameScopes` run on the table.
    switch (row.scope) {
        case NameScope::MachineWide:
            text += "\nName \"" + row.label() + "\": machine-wide, programs can open it";
            break;
        case NameScope::Personal:
            text += "\nName \"" + row.label() +
                    "\": personal, used by the scanner and the monitor; programs open only "
                    "names of the machine store";
            break;
        case NameScope::None:
            text += "\nNo logical name: programs open it by its module resource string";
            break;
    }
    return text;
}

}  // namespace tarvek::scanner
