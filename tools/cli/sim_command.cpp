// tarvek sim reset: powers the instruments of the simulated bus back to the values of their
// bus file, by removing the state that every process of the file shares.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "simulation/shared_state.h"
#include "tools/cli/commands.h"
#include "tools/cli/output.h"
#include "tools/cli/session.h"
#include "tools/cli/stores.h"
#include "tools/common/resource_string.h"

namespace tarvek::cli {

namespace {

namespace simulated = transport::simulated;

struct SimResetOptions {
    std::string instrument;  // a resource string or a logical name; empty: every instrument
};

// The serial text read as the library reads it: blanks skipped, an optional sign, the digits
// up to the first other character, the nearest limit beyond 32 bits.
int32_t serialNumberOf(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

int runSimReset(const SimResetOptions& options) {
    const char* bus = std::getenv("TARVEK_SIMULATION");
    if (bus == nullptr || *bus == '\0') {
        return fail("sim reset: TARVEK_SIMULATION is not set: there is no simulated bus");
    }
    std::optional<tools::ResourceId> wanted;
    if (!options.instrument.empty()) {
        wanted = tools::parseResourceString(options.instrument);
        if (!wanted) {
            // A logical name of the machine store, as the library opens it for every other
            // command.
            Stores stores;
            if (const auto entry = stores.names().findLogicalName(registry::Root::LocalMachine,
                                                                  options.instrument)) {
                wanted = tools::parseResourceString(entry->moduleResource);
            }
        }
        if (!wanted) {
            fail("sim reset: \"" + options.instrument +
                 "\" is neither a resource string (USB::0x5C1B::0x21::4711) nor a logical name "
                 "of an instrument");
            explainUnknownName(options.instrument);
            return kExitFailure;
        }
    }
    const std::size_t reset =
        simulated::removeSharedObjects(bus, [&wanted](const simulated::SharedObjectInfo& info) {
            return !wanted ||
                   (info.vendor == wanted->vendorId && info.product == wanted->productId &&
                    serialNumberOf(info.serial) == wanted->serialNumber);
        });
    std::cout << reset << " instrument(s) of " << bus << " back to the file's values\n";
    // Another version's objects are not ours to remove: its programs may still use them.
    for (const auto& object : simulated::statesOfOtherVersions(bus)) {
        std::cerr << "tarvek: sim reset: /" << object.name << " left alone: it was "
                  << platform::otherVersionNote(object.version,
                                                simulated::sharedStateLayoutVersion())
                  << "; once no program of that version runs, `rm /dev/shm/" << object.name
                  << "` removes it\n";
    }
    return kExitOk;
}

}  // namespace

void addSimCommand(CLI::App& app, CommandRunner& runner) {
    auto* sim = app.add_subcommand("sim", "Look after the simulated bus (TARVEK_SIMULATION)");
    sim->require_subcommand(1);
    auto options = std::make_shared<SimResetOptions>();
    auto* reset = sim->add_subcommand(
        "reset", "Power simulated instruments back to the values of their bus file");
    reset->add_option("INSTRUMENT", options->instrument,
                      "Only this instrument (a resource string or logical name); without: all "
                      "of the bus");
    reset->callback(
        [&runner, options] { runner.run = [options] { return runSimReset(*options); }; });
}

}  // namespace tarvek::cli
