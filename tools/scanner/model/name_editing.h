// The editing flows of the instrument table: the context menu's state, adding, renaming and
// deleting a logical name. The toolkit supplies the "Instrument settings" dialog and the
// name-conflict message through EditingDialogs; the flows decide what is written and whether
// the table is rebuilt afterwards.
#pragma once

#include <optional>
#include <string>

#include "tools/scanner/model/instrument_table.h"
#include "tools/common/name_store.h"

namespace tarvek::scanner {

// Commands of the table's context menu.
inline constexpr int kCommandAddName = 32771;
inline constexpr int kCommandRegistersMonitoring = 32772;
inline constexpr int kCommandDeleteName = 32774;
inline constexpr int kCommandRenameName = 32775;
// Puts the row's module resource string, the text programs open, on the clipboard.
inline constexpr int kCommandCopyResource = 32776;

struct ContextMenuState {
    bool shown = false;
    bool renameEnabled = false;
    bool deleteEnabled = false;
};

// No menu without a selected row or for a row whose module cannot be opened; rename and delete
// need a name.
ContextMenuState contextMenuFor(const TableRow* selected);

// The three texts of the "Instrument settings" dialog.
struct DeviceSettings {
    std::string logicalName;
    std::string type;            // the row's Instrument text, read-only
    std::string resourceString;  // the row's Resource Descriptor text, read-only
};

class EditingDialogs {
  public:
    virtual ~EditingDialogs() = default;
    // Shows the dialog modally; the entered name when it ended with OK.
    virtual std::optional<std::string> askSettings(const DeviceSettings& settings) = 0;
    // Shows `text` in a message box captioned "Error", without an icon.
    virtual void showNameConflict(const std::string& text) = 0;
};

// "Logical Name \"%s\" already exists." with the entered name.
std::string nameConflictText(const std::string& name);

enum class FlowEnd { Refresh, NoRefresh };

[[nodiscard]] FlowEnd addNameFlow(const TableRow& row, tools::NameStore& store,
                                  EditingDialogs& dialogs);
[[nodiscard]] FlowEnd renameNameFlow(const TableRow& row, tools::NameStore& store,
                                     EditingDialogs& dialogs);
[[nodiscard]] FlowEnd deleteNameFlow(const TableRow& row, tools::NameStore& store);

}  // namespace tarvek::scanner
