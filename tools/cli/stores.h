// The two logical-name stores as the command line sees them: the machine store, whose names
// programs can open, and the user's own store, which the scanner edits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "tools/common/name_store.h"
#include "tools/common/resource_string.h"

namespace tarvek::cli {

enum class Store { Machine, User };

std::string_view storeWord(Store store);  // "machine" / "user"
registry::Root rootOf(Store store);

struct NameEntry {
    tools::StoredName stored;
    Store store = Store::User;  // Machine when the machine store has the name (programs open it)
    bool inUserStore = false;
    std::optional<tools::ResourceId> module;  // the parsed "ModuleResource"
};

class Stores {
  public:
    Stores();  // the hives of TARVEK_MACHINE_REGISTRY and TARVEK_USER_REGISTRY (or defaults)

    registry::Registry& registry() { return *registry_; }
    tools::NameStore& names() { return names_; }
    std::string hivePath(Store store) const;

    // Why a store could not be used at its last read (cannot be parsed, not a regular file);
    // empty when it could. The command line tells this itself, once, with its own prefix.
    std::string problem(Store store) const;

    // Tells every store problem on standard error: kExitFailure when there was one, else
    // kExitOk.
    int reportProblems() const;
    // The same as warnings, for commands whose work does not depend on the names.
    void warnOfProblems() const;

    // Every name of both stores, once each: the machine store's first, then those only the
    // user has, each in the registry's order.
    std::vector<NameEntry> allNames();

    // The names of one store.
    std::vector<NameEntry> namesOf(Store store);

  private:
    std::unique_ptr<registry::Registry> registry_;
    tools::NameStore names_;
};

// The names whose "ModuleResource" points at the instrument.
std::vector<const NameEntry*> namesPointingAt(const std::vector<NameEntry>& names,
                                              const tools::ResourceId& id);

// "BenchScope, MyScope (user)": the names of a table cell.
std::string nameList(const std::vector<const NameEntry*>& names);

}  // namespace tarvek::cli
