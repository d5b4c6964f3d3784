// The scanner's state and commands.
#include "tools/scanner/model/scanner.h"

#include <cstdlib>

#include "tools/scanner/model/row_details.h"
#include "tools/scanner/model/setup_check.h"
#include "tools/scanner/model/table_refresh.h"

namespace tarvek::scanner {

Scanner::Scanner(tools::LibraryApi& library, const registry::Registry& registry, Notices& notices)
    : library_(library), registry_(registry), notices_(notices), store_(registry) {}

bool Scanner::start() {
    if (library_.libInit() < 0) {
        notices_.libraryFailure(kInitFailedText);
        return false;
    }
    (void)cache_.update(library_, notices_);
    return true;
}

void Scanner::finish() {
    (void)library_.libExit();
}

void Scanner::reread() {
    (void)cache_.update(library_, notices_);
    refreshTable();
}

void Scanner::refreshTable() {
    refreshInstrumentTable(table_, store_, cache_, library_);
    markNameScopes(table_, registry_);
}

std::vector<std::string> Scanner::setupProblems() const {
    return scanner::setupProblems(gatherSetupFacts(registry_, std::getenv("TARVEK_SIMULATION")));
}

ContextMenuState Scanner::menuFor(std::optional<std::size_t> selected) const {
    if (!selected || *selected >= table_.size()) {
        return contextMenuFor(nullptr);
    }
    return contextMenuFor(&table_.row(*selected));
}

bool Scanner::finishFlow(FlowEnd end) {
    if (end == FlowEnd::Refresh) {
        refreshTable();
        return true;
    }
    return false;
}

// Each flow works on a copy of the row: the refresh at its end replaces the table's rows.
bool Scanner::addName(std::size_t row, EditingDialogs& dialogs) {
    if (row >= table_.size()) {
        return false;
    }
    const TableRow copy = table_.row(row);
    return finishFlow(addNameFlow(copy, store_, dialogs));
}

// Rename and delete are offered only for a named row that can be edited; a command that reaches
// here for another row is ignored rather than acting on the store's root key.
bool Scanner::renameName(std::size_t row, EditingDialogs& dialogs) {
    if (!menuFor(row).renameEnabled) {
        return false;
    }
    const TableRow copy = table_.row(row);
    return finishFlow(renameNameFlow(copy, store_, dialogs));
}

bool Scanner::deleteName(std::size_t row) {
    if (!menuFor(row).deleteEnabled) {
        return false;
    }
    const TableRow copy = table_.row(row);
    return finishFlow(deleteNameFlow(copy, store_));
}

std::optional<std::string> Scanner::launchMonitor(std::size_t row, ProcessStarter& starter) const {
    if (row >= table_.size()) {
        return std::nullopt;
    }
    const MonitorCommand command = monitorCommand(table_.row(row), registry_, ownProgramFolder());
    if (starter.startDetached(command)) {
        return std::nullopt;
    }
    return monitorStartFailureText(command,
                                   registry_.hivePath(registry::Root::CurrentUser).string());
}

}  // namespace tarvek::scanner
