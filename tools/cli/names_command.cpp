// tarvek names: the logical-name stores. The user store by default, as the scanner edits it;
// the machine store, whose names programs open, with --machine.
#include <filesystem>
#include <iostream>
#include <memory>

#include "platform/registry/letter_case.h"
#include "tools/cli/commands.h"
#include "tools/cli/devices.h"
#include "tools/cli/output.h"
#include "tools/cli/stores.h"

namespace tarvek::cli {

namespace {

// One of these is filled per names subcommand by CLI11 and read by that subcommand's run function.
struct NamesOptions {
    bool machine = false;
    bool json = false;
    std::string name;
    std::string other;  // the resource of add, the new name of rename
    std::string model;
};

Store storeOf(const NamesOptions& options) {
    return options.machine ? Store::Machine : Store::User;
}

// connected_index is the index of the listed device whose id equals the entry's module id; it
// stays null when the entry has no module id or no device matches, and if several match the last
// one wins.
nlohmann::json nameJson(const NameEntry& entry, const std::vector<Device>& devices) {
    nlohmann::json connected = nullptr;
    for (const auto& device : devices) {
        if (entry.module && device.id == *entry.module) {
            connected = device.index;
        }
    }
    return {{"name", entry.stored.name},
            {"store", storeWord(entry.store)},
            {"openable", entry.store == Store::Machine},
            {"module_resource", entry.stored.moduleResource},
            {"box_resource", entry.stored.boxResource},
            {"model", entry.stored.modelName},
            {"connected_index", connected}};
}

// Why a change of a store failed, in the words its user needs.
int reportStoreOutcome(tools::StoreOutcome outcome, Stores& stores, Store store,
                       const std::string& name) {
    // The hive path appears in every message below, so the user sees which file the store lives
    // in.
    const std::string path = stores.hivePath(store);
    const std::string where = "the " + std::string(storeWord(store)) + " store (" + path + ")";
    switch (outcome) {
        case tools::StoreOutcome::Done:
            return kExitOk;
        case tools::StoreOutcome::NotFound:
            return fail("no name \"" + name + "\" in " + where);
        case tools::StoreOutcome::Taken:
            return fail("the name \"" + name + "\" is taken in " + where);
        case tools::StoreOutcome::Invalid:
            // Of all the outcomes, only Invalid exits with the usage status (2); the other
            // failures exit with 1.
            return usageError("the store cannot hold the name \"" + name + "\"");
        case tools::StoreOutcome::Broken:
            return fail(stores.problem(store) + "; the " + std::string(storeWord(store)) +
                        " store is left as it is");
        case tools::StoreOutcome::Refused:
            // The store gives no reason for a refusal, so this looks at the folder of the hive
            // path: a missing folder or a folder that is a file is named; otherwise a machine
            // store suggests root. The error_code overloads keep a filesystem error from throwing.
            if (const auto folder = std::filesystem::path(path).parent_path(); !folder.empty()) {
                std::error_code error;
                if (!std::filesystem::exists(folder, error)) {
                    return fail("cannot write " + where + ": its folder " + folder.string() +
                                " does not exist");
                }
                if (!std::filesystem::is_directory(folder, error)) {
                    return fail("cannot write " + where + ": " + folder.string() +
                                " is not a folder");
                }
            }
            if (store == Store::Machine) {
                return fail("cannot write " + where +
                            ": the machine store is changed by root (sudo tarvek names ... "
                            "--machine)");
            }
            return fail("cannot write " + where);
        // Failed, and any outcome the switch does not list, ends in the generic message after the
        // switch.
        case tools::StoreOutcome::Failed:
            break;
    }
    return fail("cannot change " + where);
}

// A logical name that programs could open: not a resource string, and one key level.
std::optional<int> refuseName(const std::string& name) {
    // Returns the exit status to stop with, or nullopt when the name is accepted; callers return
    // the status as it is.
    if (name.empty()) {
        return usageError("a logical name cannot be empty");
    }
    if (tools::looksLikeResourceString(name)) {
        return usageError("\"" + name +
                          "\" holds \"USB::\": programs would take it as a "
                          "resource string, never as a name");
    }
    // A backslash would nest the name one key level deeper instead of making a single name.
    if (name.find('\\') != std::string::npos) {
        return usageError("\"" + name +
                          "\" holds a backslash, which the store takes as a key "
                          "separator");
    }
    return std::nullopt;
}

int runList(const NamesOptions& options) {
    Stores stores;
    // Without --machine the names of both stores are listed together, each marked with its store;
    // with --machine only the machine store is read.
    const auto names = options.machine ? stores.namesOf(Store::Machine) : stores.allNames();
    const auto devices = listDevices(false);
    if (options.json) {
        auto list = nlohmann::json::array();
        for (const auto& entry : names) {
            list.push_back(nameJson(entry, devices));
        }
        printJson(list);
        // The list is printed even when a store could not be read; reportProblems then decides the
        // exit status.
        return stores.reportProblems();
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& entry : names) {
        const bool connected = entry.module && isListed(devices, *entry.module);
        rows.push_back({entry.stored.name, std::string(storeWord(entry.store)),
                        entry.stored.moduleResource, connected ? "yes" : "no",
                        entry.stored.modelName});
    }
    printTable(std::cout, {"NAME", "STORE", "RESOURCE", "CONNECTED", "MODEL"}, rows);
    return stores.reportProblems();
}

int runShow(const NamesOptions& options) {
    Stores stores;
    std::optional<NameEntry> found;
    // The comparison ignores letter case, and the first entry in the order the stores return wins,
    // so "SCOPE" finds "Scope".
    for (auto& entry : options.machine ? stores.namesOf(Store::Machine) : stores.allNames()) {
        if (registry::equalIgnoringCase(entry.stored.name, options.name)) {
            found = std::move(entry);
            break;
        }
    }
    if (!found) {
        // A store that could not be read is reported as such instead of as a missing name, and the
        // command fails.
        if (stores.reportProblems() != kExitOk) {
            return kExitFailure;
        }
        // The message names the store chosen by --machine (the user store by default), although
        // the search without --machine covered both stores.
        return reportStoreOutcome(tools::StoreOutcome::NotFound, stores, storeOf(options),
                                  options.name);
    }
    const auto devices = listDevices(false);
    const auto json = nameJson(*found, devices);
    if (options.json) {
        printJson(json);
        return kExitOk;
    }
    // The table reads the connected index back from the JSON so that both outputs agree on it.
    const auto& connected = json["connected_index"];
    printTable(std::cout, {"FIELD", "VALUE"},
               {{"name", found->stored.name},
                {"store", std::string(storeWord(found->store))},
                {"programs can open it", found->store == Store::Machine ? "yes" : "no"},
                {"ModuleResource", found->stored.moduleResource},
                {"BoxResource", found->stored.boxResource},
                {"ModelName", found->stored.modelName},
                {"connected", connected.is_null()
                                  ? "no"
                                  : "yes (index " + std::to_string(connected.get<int>()) + ")"}});
    return kExitOk;
}

int runAdd(const NamesOptions& options) {
    if (const auto refused = refuseName(options.name)) {
        return *refused;
    }
    // The resource string is checked before any store is opened, so a bad RESOURCE never touches a
    // store.
    const auto id = tools::parseResourceString(options.other);
    if (!id) {
        return usageError("\"" + options.other +
                          "\" is not a resource string (USB::VENDOR::PRODUCT::SERIAL)");
    }
    // Filled from the instrument when it is connected, as the scanner does.
    tools::StoredName entry{
        options.name, options.model, tools::formatResourceString(id->vendorId, id->productId, 0),
        tools::formatResourceString(id->vendorId, id->productId, id->serialNumber)};
    // When the instrument is connected, the box resource is rebuilt with the device's carrier, and
    // the model is read from the instrument only if --model left it empty.
    for (const auto& device : listDevices(false)) {
        if (device.id == *id) {
            entry.boxResource =
                tools::formatResourceString(id->vendorId, id->productId, device.carrier);
            if (entry.modelName.empty()) {
                entry.modelName = readModel(*id).value_or("");
            }
        }
    }
    Stores stores;
    const Store store = storeOf(options);
    const auto outcome = stores.names().addLogicalName(rootOf(store), entry);
    // Adding to the user store succeeds but does not make the name openable, so the user is told
    // on success only.
    if (outcome == tools::StoreOutcome::Done && store == Store::User) {
        note("\"" + options.name +
             "\" is in your user store: programs open only the names of the machine "
             "store (--machine)");
    }
    return reportStoreOutcome(outcome, stores, store, options.name);
}

int runRename(const NamesOptions& options) {
    // Only the new spelling is checked; the old name only has to be found in the store.
    if (const auto refused = refuseName(options.other)) {
        return *refused;
    }
    Stores stores;
    const Store store = storeOf(options);
    const auto outcome =
        stores.names().renameLogicalName(rootOf(store), options.name, options.other);
    // On Taken the clash is with the new spelling, so the message names that one; every other
    // outcome names the old name.
    return reportStoreOutcome(outcome, stores, store,
                              outcome == tools::StoreOutcome::Taken ? options.other : options.name);
}

int runRemove(const NamesOptions& options) {
    Stores stores;
    const Store store = storeOf(options);
    const auto outcome = stores.names().removeLogicalName(rootOf(store), options.name);
    // After a successful removal from the user store, a name that the machine store still holds is
    // pointed out.
    if (outcome == tools::StoreOutcome::Done && store == Store::User &&
        stores.names().findLogicalName(registry::Root::LocalMachine, options.name)) {
        note("\"" + options.name +
             "\" is also a name of the machine store; the scanner copies "
             "it back into your store");
    }
    return reportStoreOutcome(outcome, stores, store, options.name);
}

// Each call makes a fresh NamesOptions and stores it in the caller's pointer, so the options the
// caller adds right after this call bind to this subcommand's own object. The callbacks hold
// copies of the pointer, which keep the object alive after addNamesCommand returns.
CLI::App* addNamesSubcommand(CLI::App& names, CommandRunner& runner, const char* word,
                             const char* description, int (*run)(const NamesOptions&),
                             std::shared_ptr<NamesOptions>& options) {
    options = std::make_shared<NamesOptions>();
    auto* command = names.add_subcommand(word, description);
    command->add_flag("--machine", options->machine,
                      "Work on the machine store (what programs open; root only for changes)");
    command->callback(
        [&runner, options, run] { runner.run = [options, run] { return run(*options); }; });
    return command;
}

}  // namespace

void addNamesCommand(CLI::App& app, CommandRunner& runner) {
    auto* names = app.add_subcommand(
        "names", "The logical-name stores: yours by default, the machine's with --machine");
    names->require_subcommand(1);
    // Reassigned by each addNamesSubcommand call below; after each call it points at that
    // subcommand's options.
    std::shared_ptr<NamesOptions> options;

    auto* list =
        addNamesSubcommand(*names, runner, "list",
                           "List the names: yours and the machine's, marked", runList, options);
    list->add_flag("--json", options->json,
                   "Print a JSON array (its shape: in cli.md, see tarvek --help)");

    auto* show =
        addNamesSubcommand(*names, runner, "show", "Show one name's values", runShow, options);
    show->add_option("NAME", options->name, "Logical name")->required();
    show->add_flag("--json", options->json, "Print a JSON object");

    auto* add =
        addNamesSubcommand(*names, runner, "add", "Give an instrument a name", runAdd, options);
    add->add_option("NAME", options->name, "New logical name")->required();
    add->add_option("RESOURCE", options->other, "Resource string of the instrument")->required();
    add->add_option("--model", options->model,
                    "Model text to store (default: read from the connected instrument)");

    auto* rename = addNamesSubcommand(*names, runner, "rename", "Give a name a new spelling",
                                      runRename, options);
    rename->add_option("NAME", options->name, "Logical name")->required();
    rename->add_option("NEW", options->other, "New logical name")->required();

    auto* remove = addNamesSubcommand(*names, runner, "rm", "Remove a name", runRemove, options);
    remove->add_option("NAME", options->name, "Logical name")->required();
}

}  // namespace tarvek::cli
