// tarvek watch: one line per arrival and removal in the library's device list, which the
// library's own watcher keeps current about 100 ms after the bus changed.
#include <algorithm>
#include <iostream>
#include <memory>

#include "tools/cli/commands.h"
#include "tools/cli/devices.h"
#include "tools/cli/numbers.h"
#include "tools/cli/output.h"
#include "tools/cli/stop_signal.h"

namespace tarvek::cli {

namespace {

// A count of 0 means no line limit. A timeoutSeconds of 0 gives a RunLimit with no deadline.
// intervalMs is the pause between two reads of the device list.
struct WatchOptions {
    bool json = false;
    bool initial = false;
    uint64_t count = 0;
    double timeoutSeconds = 0;
    uint32_t intervalMs = 50;
};

void printChange(const char* change, const Device& device, bool json) {
    if (json) {
        auto line = deviceJson(device);
        line["time"] = timestampNow();
        line["change"] = change;
        printJsonLine(line);
        return;
    }
    // std::endl flushes each line, so a reader on a pipe sees every change when it happens.
    std::cout << timestampNow() << "  " << change << "  " << device.resource() << "  "
              << device.model.value_or("?") << std::endl;
}

int runWatch(const WatchOptions& options) {
    catchStopSignals();
    const RunLimit limit(options.timeoutSeconds);
    uint64_t changes = 0;
    // The counter only advances when a count was given, and the lambda turns true on the count-th
    // printed line. With --count 2, the first line leaves changes at 1 and the second reaches 2,
    // which ends the command.
    const auto counted = [&] { return options.count != 0 && ++changes >= options.count; };

    std::vector<Device> known = listDevices(true);
    if (options.initial) {
        for (const auto& device : known) {
            printChange("present", device, options.json);
            if (counted()) {
                return kExitOk;
            }
        }
    }
    // Stop and limit are tested only here. A stop that cuts a pause short still lets one more
    // comparison run before the loop exits.
    while (!stopRequested() && !limit.reached()) {
        pauseUnlessStopped(std::chrono::milliseconds(options.intervalMs));
        auto current = listDevices(false);
        // Removals are printed before arrivals, each device matched by id against the new list.
        for (const auto& device : known) {
            if (!isListed(current, device.id)) {
                printChange("removed", device, options.json);
                if (counted()) {
                    return kExitOk;
                }
            }
        }
        for (auto& device : current) {
            const auto before = std::find_if(
                known.begin(), known.end(), [&](const Device& old) { return old.id == device.id; });
            // A device that is still present keeps the model read when it arrived, so readModel
            // runs once per arrival and not on every round.
            if (before != known.end()) {
                device.model = before->model;
                continue;
            }
            device.model = readModel(device.id);
            printChange("arrived", device, options.json);
            if (counted()) {
                return kExitOk;
            }
        }
        // The new list becomes the baseline for the next round. A device that leaves and comes
        // back between two reads produces no line.
        known = std::move(current);
    }
    return kExitOk;
}

}  // namespace

void addWatchCommand(CLI::App& app, CommandRunner& runner) {
    // The options live in a shared_ptr captured by both lambdas, so they outlive this function.
    // The callback only stores the run, and CommandRunner starts it later.
    auto options = std::make_shared<WatchOptions>();
    auto* command = app.add_subcommand(
        "watch", "Print a line for every instrument that arrives or leaves, until interrupted");
    command->add_flag("--json", options->json, "One JSON object a line");
    command->add_flag("--initial", options->initial,
                      "First print a \"present\" line for every listed instrument");
    command
        ->add_option("--count", options->count,
                     "Stop after this many lines (present, arrived, removed)")
        ->transform(numberIn(0xFFFFFFFFu));
    command->add_option("--timeout", options->timeoutSeconds, "Stop after this many seconds")
        ->check(secondsValue());
    command
        ->add_option("--interval-ms", options->intervalMs,
                     "Pause between looks at the device list (default 50)")
        ->transform(numberIn(60000));
    command->callback(
        [&runner, options] { runner.run = [options] { return runWatch(*options); }; });
}

}  // namespace tarvek::cli
