// The scanner without its windows: the library binding, the device cache, the instrument table
// and the commands on it. The Qt classes show this state and forward the user's actions here;
// the text mode and the tests drive it directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tools/common/library_api.h"
#include "tools/common/name_store.h"
#include "tools/scanner/model/device_cache.h"
#include "tools/scanner/model/instrument_table.h"
#include "tools/scanner/model/monitor_launcher.h"
#include "tools/scanner/model/name_editing.h"
#include "tools/scanner/model/notices.h"

namespace tarvek::scanner {

class Scanner {
  public:
    Scanner(tools::LibraryApi& library, const registry::Registry& registry, Notices& notices);

    // Binds the library and fills the cache. False (after telling the user) when the library
    // cannot be used; the scanner then ends without a window.
    [[nodiscard]] bool start();
    // Releases the library at the end of the program.
    void finish();

    // The cache update of a device change or of the Escape key, then a rebuilt table.
    void reread();
    void refreshTable();

    // What is wrong with the simulation file, the stores or USB access, one line each.
    std::vector<std::string> setupProblems() const;

    const InstrumentTable& table() const { return table_; }
    const DeviceCache& cache() const { return cache_; }

    // Commands on a row of the table. Each returns whether the table was rebuilt (so the view
    // shows it anew and selects nothing).
    ContextMenuState menuFor(std::optional<std::size_t> selected) const;
    bool addName(std::size_t row, EditingDialogs& dialogs);
    bool renameName(std::size_t row, EditingDialogs& dialogs);
    bool deleteName(std::size_t row);
    // Starts the monitor on the row; the text to show the user when it could not be started.
    [[nodiscard]] std::optional<std::string> launchMonitor(std::size_t row,
                                                           ProcessStarter& starter) const;

  private:
    bool finishFlow(FlowEnd end);

    tools::LibraryApi& library_;
    const registry::Registry& registry_;
    Notices& notices_;
    tools::NameStore store_;
    DeviceCache cache_;
    InstrumentTable table_;
};

}  // namespace tarvek::scanner
