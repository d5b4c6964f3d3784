// Both stores read together, each name marked with the store that makes it openable.
#include "tools/cli/stores.h"

#include <algorithm>

#include "tools/cli/output.h"

#include "platform/registry/letter_case.h"

namespace tarvek::cli {

std::string_view storeWord(Store store) {
    return store == Store::Machine ? "machine" : "user";
}

registry::Root rootOf(Store store) {
    // Any value other than Machine maps to the current user's root.
    return store == Store::Machine ? registry::Root::LocalMachine : registry::Root::CurrentUser;
}

// registry_ is declared before names_, so it is built first; names_ is given the object that
// registry_ points to. The registry's own standard-error reports are turned off because problem()
// texts are shown through warnOfProblems or reportProblems instead.
Stores::Stores() : registry_(registry::Registry::fromEnvironment()), names_(*registry_) {
    registry_->reportProblemsOnStandardError(false);
}

std::string Stores::problem(Store store) const {
    return registry_->problem(rootOf(store));
}

void Stores::warnOfProblems() const {
    for (const Store store : {Store::Machine, Store::User}) {
        if (const std::string text = problem(store); !text.empty()) {
            warn(text + "; its names are not shown");
        }
    }
}

// Both stores are checked, machine first, and the loop does not stop at the first problem. Each
// problem is told, and the result is fail's return value for the last store that had one.
int Stores::reportProblems() const {
    int exitCode = kExitOk;
    for (const Store store : {Store::Machine, Store::User}) {
        if (const std::string text = problem(store); !text.empty()) {
            exitCode = fail(text + "; its names are not shown");
        }
    }
    return exitCode;
}

std::string Stores::hivePath(Store store) const {
    return registry_->hivePath(rootOf(store)).string();
}

std::vector<NameEntry> Stores::namesOf(Store store) {
    std::vector<NameEntry> entries;
    for (auto& stored : names_.listLogicalNames(rootOf(store))) {
        NameEntry entry;
        // The ModuleResource is parsed before stored is moved into the entry, since the move may
        // leave it empty. module stays empty when the text is not a resource string.
        entry.module = tools::parseResourceString(stored.moduleResource);
        entry.stored = std::move(stored);
        entry.store = store;
        entry.inUserStore = store == Store::User;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A user name equal to a machine name, ignoring case, only sets inUserStore on the machine entry;
// any other user name is appended. For example, machine "BenchScope" plus user "benchscope" and
// "MyScope" give two entries: BenchScope (machine, also in the user store) and MyScope (user).
// Only machine entries are searched, so two user names that differ only in case are both appended.
std::vector<NameEntry> Stores::allNames() {
    auto entries = namesOf(Store::Machine);
    for (auto& user : namesOf(Store::User)) {
        const auto machine = std::find_if(entries.begin(), entries.end(), [&](const NameEntry& e) {
            return e.store == Store::Machine &&
                   registry::equalIgnoringCase(e.stored.name, user.stored.name);
        });
        if (machine != entries.end()) {
            machine->inUserStore = true;
        } else {
            entries.push_back(std::move(user));
        }
    }
    return entries;
}

std::vector<const NameEntry*> namesPointingAt(const std::vector<NameEntry>& names,
                                              const tools::ResourceId& id) {
    std::vector<const NameEntry*> matches;
    for (const auto& entry : names) {
        if (entry.module && *entry.module == id) {
            matches.push_back(&entry);
        }
    }
    return matches;
}

// Machine entries get no marker, even when the user store has them too. An empty list gives an
// empty string.
std::string nameList(const std::vector<const NameEntry*>& names) {
    std::string text;
    for (const auto* entry : names) {
        if (!text.empty()) {
            text += ", ";
        }
        text += entry->stored.name;
        if (entry->store == Store::User) {
            text += " (user)";
        }
    }
    return text;
}

}  // namespace tarvek::cli
