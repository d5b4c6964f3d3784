// tarvek doctor: why the list is empty or an open fails, as far as a program can know.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "platform/debug_log.h"
#include "platform/named_mutex.h"
#include "platform/registry/registry.h"
#include "simulation/bus_file_identity.h"
#include "simulation/shared_state.h"
#include "tools/cli/commands.h"
#include "tools/cli/doctor_checks.h"
#include "tools/cli/output.h"
#include "tools/cli/session.h"
#include "tools/cli/shared_state_check.h"

namespace tarvek::cli {

namespace {

// Filled by the command-line parser before runDoctor runs; an empty target means no open is tried,
// and root is where the USB checks look for /sys, /dev and the udev rules.
struct DoctorOptions {
    std::string target;
    std::string root = "/";
    bool json = false;
};

// Gives the word that starts each text line and the "level" value in JSON; only Fail is in
// capitals so it stands out in the column, and a value outside the four levels gives an empty
// word.
const char* levelWord(Level level) {
    switch (level) {
        case Level::Ok:
            return "ok";
        case Level::Info:
            return "info";
        case Level::Warn:
            return "warn";
        case Level::Fail:
            return "FAIL";
    }
    return "";
}

// Takes the new findings by value and copies them onto the end, so the report keeps the order in
// which the checks ran.
void append(std::vector<Finding>& findings, std::vector<Finding> more) {
    findings.insert(findings.end(), more.begin(), more.end());
}

// The library's debug log: the switch to turn on when an instrument is missing or slow.
Finding checkDebugLog() {
    const char* setting = std::getenv("TARVEK_DEBUG");
    // Unset and set-but-empty are treated alike: the log is off, which is only information, with
    // no fix.
    if (setting == nullptr || *setting == '\0') {
        return {Level::Info, "debug",
                "the library's debug log is off; TARVEK_DEBUG=debug (or e.g. "
                "TARVEK_DEBUG=sharing:debug,bus:info) tells what it does, on standard error or "
                "in the file TARVEK_DEBUG_FILE",
                ""};
    }
    const platform::DebugSetting parsed = platform::parseDebugSetting(setting);
    // A setting the parser rejects leaves the log off, so it is a warning and makes the report
    // unhealthy.
    if (!parsed.levels) {
        return {Level::Warn, "debug",
                std::string("TARVEK_DEBUG=\"") + setting + "\" is not used: " + parsed.error,
                "set TARVEK_DEBUG=debug, or unset it"};
    }
    const char* file = std::getenv("TARVEK_DEBUG_FILE");
    // An empty TARVEK_DEBUG_FILE counts as unset, so the log goes to standard error.
    const std::string sink = file != nullptr && *file != '\0' ? std::string("to ") + file
                                                              : std::string("to standard error");
    return {Level::Info, "debug",
            std::string("TARVEK_DEBUG=\"") + setting + "\": the library's debug log goes " + sink,
            ""};
}

int runDoctor(const DoctorOptions& options) {
    std::vector<Finding> findings;
    // Stays empty on the USB bus, so mutexNamesOfBus gives the names with no prefix before them.
    std::string mutexPrefix;  // the library's named mutexes of this bus begin with it
    const char* bus = std::getenv("TARVEK_SIMULATION");
    // An empty TARVEK_SIMULATION counts as unset, so the USB checks run instead of the simulated
    // ones.
    const bool simulated = bus != nullptr && *bus != '\0';
    if (simulated) {
        append(findings, checkSimulatedBus(bus));
        append(findings, checkSharedState(bus));
        append(findings,
               checkOtherVersions(transport::simulated::statesOfOtherVersions(bus),
                                  transport::simulated::sharedStateLayoutVersion(), "shared"));
        // Taken from the same bus file so the mutex checks below look at the simulated bus's names
        // rather than the system's.
        mutexPrefix = transport::simulated::namedMutexPrefix(bus);
    } else {
        findings.push_back({Level::Info, "bus", "TARVEK_SIMULATION is not set: the USB bus", ""});
        append(findings, checkUsbAccess(SystemPaths{options.root}));
    }
    // Both stores come from one registry read from the environment; the machine store is checked
    // first and passed true, the user store false.
    const auto hives = registry::Registry::fromEnvironment();
    append(findings,
           checkStore("machine store", hives->hivePath(registry::Root::LocalMachine), true));
    append(findings, checkStore("user store", hives->hivePath(registry::Root::CurrentUser), false));
    append(findings, checkLibrary());
    const auto mutexNames = mutexNamesOfBus(mutexPrefix);
    append(findings, checkNamedMutexes(mutexNames));
    // Other-version mutexes come from the bus file when simulated; on the USB bus the platform is
    // given a predicate that says whether a name is one of this bus's current mutex names.
    append(findings,
           checkOtherVersions(
               simulated ? transport::simulated::mutexesOfOtherVersions(bus)
                         : platform::namedMutexesOfOtherVersions([&](std::string_view name) {
                               return std::find(mutexNames.begin(), mutexNames.end(), name) !=
                                      mutexNames.end();
                           }),
               platform::kMutexLayoutVersion, "mutex"));
    findings.push_back(checkDebugLog());
    bool openFailed = false;
    if (!options.target.empty()) {
        int32_t handle = 0;
        // A handle that opens is closed at once, so the doctor leaves no session open; a failure
        // adds a Fail finding.
        const ZtStatus status = ZtOpenDevice(options.target.c_str(), &handle);
        if (status == ZT_SUCCESS) {
            (void)ZtCloseDevice(handle);
            findings.push_back({Level::Ok, "open", "\"" + options.target + "\" opens", ""});
        } else {
            findings.push_back({Level::Fail, "open", "\"" + options.target + "\" does not open",
                                "see the reason below"});
            openFailed = true;
        }
    }
    // Info and Ok findings leave the report healthy; one Warn or Fail anywhere makes it unhealthy
    // and the exit code kExitFailure.
    const bool healthy = std::none_of(findings.begin(), findings.end(), [](const Finding& f) {
        return f.level == Level::Warn || f.level == Level::Fail;
    });
    if (options.json) {
        auto checks = nlohmann::json::array();
        for (const auto& finding : findings) {
            checks.push_back({{"level", levelWord(finding.level)},
                              {"topic", finding.topic},
                              {"message", finding.message},
                              {"fix", finding.fix}});
        }
        printJson({{"healthy", healthy}, {"checks", checks}});
    } else {
        for (const auto& finding : findings) {
            // Level padded to five columns and topic to eight, e.g. "ok    debug   " for an Ok
            // finding on debug; a longer topic pushes its message right, and 24 bytes cut the
            // prefix at 23 characters.
            char prefix[24];
            std::snprintf(prefix, sizeof prefix, "%-5s %-8s", levelWord(finding.level),
                          finding.topic.c_str());
            std::cout << prefix << finding.message << '\n';
            if (!finding.fix.empty()) {
                std::cout << "               fix: " << finding.fix << '\n';
            }
        }
        std::cout.flush();
    }
    // The retry runs after the findings are printed and flushed, so its reasons follow the report,
    // where the open finding's fix points.
    if (openFailed) {
        // The open again, for its reasons on standard error.
        (void)Session::open(options.target);
    }
    return healthy ? kExitOk : kExitFailure;
}

}  // namespace

void addDoctorCommand(CLI::App& app, CommandRunner& runner) {
    // Shared by the parser, which fills it, and the run lambda, so the options outlive this
    // function until the command runs.
    auto options = std::make_shared<DoctorOptions>();
    auto* command = app.add_subcommand(
        "doctor", "Say why no instrument is listed or an open fails, and how to fix it");
    command->add_option("INSTRUMENT", options->target, "Also try to open this instrument");
    command->add_flag("--json", options->json,
                      "Print a JSON object (its shape: in cli.md, see tarvek --help)");
    // Where /sys, /dev and the udev rules are looked up: a scratch tree in tests.
    command->add_option("--system-root", options->root)->group("");
    // The callback only stores what to run; runner is captured by reference, so it must outlive
    // the parse.
    command->callback(
        [&runner, options] { runner.run = [options] { return runDoctor(*options); }; });
}

}  // namespace tarvek::cli
