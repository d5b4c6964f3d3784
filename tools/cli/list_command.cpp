// tarvek list: the device list with the names that point at each instrument.
#include <iostream>
#include <memory>

#include "tools/cli/commands.h"
#include "tools/cli/devices.h"
#include "tools/cli/output.h"
#include "tools/cli/stores.h"

namespace tarvek::cli {

namespace {

struct ListOptions {
    bool json = false;
};

int runList(const ListOptions& options) {
    // Names are read before the devices, so their problems are reported ahead of the table.
    Stores stores;
    const auto names = stores.allNames();
    stores.warnOfProblems();  // the instruments are listed all the same
    const auto devices = listDevices(true);
    if (options.json) {
        auto list = nlohmann::json::array();
        for (const auto& device : devices) {
            auto entry = deviceJson(device);
            // Each device gets the names that point at its id, searched again for every device.
            entry["names"] = namesJson(namesPointingAt(names, device.id));
            list.push_back(std::move(entry));
        }
        printJson(list);
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& device : devices) {
        // Model "?" when unknown, carrier "-" when 0, and the names joined by nameList.
        rows.push_back({std::to_string(device.index), device.resource(), device.model.value_or("?"),
                        std::to_string(device.id.serialNumber),
                        device.carrier == 0 ? "-" : std::to_string(device.carrier),
                        nameList(namesPointingAt(names, device.id))});
    }
    printTable(std::cout, {"INDEX", "RESOURCE", "MODEL", "SERIAL", "CARRIER", "NAMES"}, rows);
    // Only text mode adds this note; JSON prints an empty array, and either way the exit code is
    // kExitOk.
    if (devices.empty()) {
        note("no instrument is listed; tarvek doctor says why");
    }
    return kExitOk;
}

}  // namespace

void addListCommand(CLI::App& app, CommandRunner& runner) {
    // Shared by the parser and the run lambda so the options outlive this function.
    auto options = std::make_shared<ListOptions>();
    auto* command = app.add_subcommand(
        "list", "List the connected instruments with the logical names that point at them");
    command->add_flag("--json", options->json,
                      "Print a JSON array (its shape: in cli.md, see tarvek --help)");
    command->callback([&runner, options] { runner.run = [options] { return runList(*options); }; });
}

}  // namespace tarvek::cli
