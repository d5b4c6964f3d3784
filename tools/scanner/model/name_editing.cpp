// Adding, renaming and deleting logical names.
#include "tools/scanner/model/name_editing.h"

namespace tarvek::scanner {

namespace {

DeviceSettings settingsOf(const TableRow& row) {
    return DeviceSettings{row.texts[LogicalName], row.texts[Instrument],
                          row.texts[ResourceDescriptor]};
}

// The new entry takes its values from the row as shown, not from an older entry of the name.
bool addFromRow(tools::NameStore& store, const registry::Key& key, const std::string& name,
                const TableRow& row) {
    return store.addLogicalName(key, name, row.texts[Instrument], row.moduleResource,
                                row.texts[ResourceDescriptor]);
}

}  // namespace

ContextMenuState contextMenuFor(const TableRow* selected) {
    if (selected == nullptr || selected->texts[Instrument] == kUnknownModel) {
        return {};
    }
    const bool named = !selected->label().empty();
    return ContextMenuState{true, named, named};
}

std::string nameConflictText(const std::string& name) {
    return "Logical Name \"" + name + "\" already exists.";
}

FlowEnd addNameFlow(const TableRow& row, tools::NameStore& store, EditingDialogs& dialogs) {
    const DeviceSettings settings = settingsOf(row);
    if (settings.type == kUnknownModel) {
        return FlowEnd::NoRefresh;
    }
    const std::optional<std::string> entered = dialogs.askSettings(settings);
    if (!entered) {
        return FlowEnd::NoRefresh;
    }
    if (const auto key = store.openUserStore()) {
        if (store.logicalNameExists(*key, *entered)) {
            dialogs.showNameConflict(nameConflictText(*entered));
            return FlowEnd::NoRefresh;
        }
        (void)addFromRow(store, *key, *entered, row);
    }
    return FlowEnd::Refresh;
}

FlowEnd renameNameFlow(const TableRow& row, tools::NameStore& store, EditingDialogs& dialogs) {
    const DeviceSettings settings = settingsOf(row);
    if (settings.type == kUnknownModel) {
        return FlowEnd::NoRefresh;
    }
    const std::optional<std::string> entered = dialogs.askSettings(settings);
    // The same name, letter case included, is no rename; another case of it is a conflict.
    if (!entered || *entered == settings.logicalName) {
        return FlowEnd::NoRefresh;
    }
    if (const auto key = store.openUserStore()) {
        if (store.logicalNameExists(*key, *entered)) {
            dialogs.showNameConflict(nameConflictText(*entered));
            return FlowEnd::NoRefresh;
        }
        // The old name goes only once the new one exists, so a refused name loses nothing.
        if (addFromRow(store, *key, *entered, row)) {
            store.deleteLogicalName(settings.logicalName);
        }
    }
    return FlowEnd::Refresh;
}

FlowEnd deleteNameFlow(const TableRow& row, tools::NameStore& store) {
    store.deleteLogicalName(row.label());
    return FlowEnd::Refresh;
}

}  // namespace tarvek::scanner
