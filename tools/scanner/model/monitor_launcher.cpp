// The register monitor's command.
#include "tools/scanner/model/monitor_launcher.h"

#include <unistd.h>

#include <algorithm>

namespace tarvek::scanner {

// Example: module resource "R" with label "bench" gives {"-r", "R", "-a", "bench"}; an unnamed row
// gives only {"-r", "R"}.
std::vector<std::string> monitorArguments(const TableRow& row) {
    std::vector<std::string> arguments{"-r", row.moduleResource};
    if (!row.label().empty()) {
        arguments.push_back("-a");
        arguments.push_back(row.label());
    }
    return arguments;
}

std::string toolsFolder(const registry::Registry& registry) {
    registry::Key key;
    registry::KeyInfo info;
    // A failure to open the key or to query its sizes ends with empty text, which `monitorCommand`
    // takes as "no folder".
    if (registry.openKey(registry.root(registry::Root::CurrentUser), kToolsKeyPath, key) !=
            registry::REG_OK ||
        registry.queryInfo(key, info) != registry::REG_OK) {
        return {};
    }
    // Sized from the key's longest value plus one zero byte. A value stored without a terminating
    // zero therefore still ends in one, and the `find` below stops at the last byte at the latest.
    std::vector<uint8_t> buffer(info.maxValueDataLength + 1, 0);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    if (registry.queryValue(key, kToolsFolderValue, buffer.data(), size) != registry::REG_OK) {
        return {};
    }
    return std::string(buffer.begin(), std::find(buffer.begin(), buffer.end(), uint8_t{0}));
}

MonitorCommand monitorCommand(const TableRow& row, const registry::Registry& registry,
                              const std::filesystem::path& scannerFolder) {
    MonitorCommand command;
    command.workingDirectory = toolsFolder(registry);
    // No separator is inserted: the folder text is expected to end with one.
    command.program = command.workingDirectory + std::string(kMonitorProgram);
    command.arguments = monitorArguments(row);
    if (command.workingDirectory.empty() && !scannerFolder.empty()) {
        // A desktop finds a program by bare name in the starting program's folder first, then
        // on PATH; a scanner started by its full path from a prefix off PATH needs the first.
        const std::filesystem::path beside = scannerFolder / kMonitorProgram;
        std::error_code error;
        // The `error_code` form of `is_regular_file` returns false on a filesystem error instead
        // of throwing. `access` with `X_OK` tests execute permission for this process's real user.
        // If either check fails, the bare name stays.
        if (std::filesystem::is_regular_file(beside, error) &&
            ::access(beside.c_str(), X_OK) == 0) {
            command.program = beside.string();
        }
    }
    return command;
}

std::filesystem::path ownProgramFolder() {
    std::error_code error;
    // Any error reading the link gives an empty path, and `monitorCommand` then skips its check
    // beside the scanner.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

std::string monitorStartFailureText(const MonitorCommand& command, std::string_view userHive) {
    std::string text = "Could not start the register monitor \"" + command.program + "\".\n\n";
    // An empty working directory is exactly the case in which `monitorCommand` read no folder, so
    // the text follows the same choice that built the program.
    if (command.workingDirectory.empty()) {
        text += "No \"FenwaryDir\" is set, so \"" + std::string(kMonitorProgram) +
                "\" was looked for in the scanner's own folder and on PATH, and not found there.";
    } else {
        text += "The folder comes from \"FenwaryDir\" (\"" + command.workingDirectory +
                "\"): the program is not there, cannot be run, or the folder text lacks its "
                "final \"/\".";
    }
    text += "\n\nInstall the monitor " + std::string(kMonitorProgram) +
            " (it comes with Tarvek, in the bin folder of its prefix), add the folder that "
            "holds it to PATH, or set \"" +
            std::string(kToolsFolderValue) + "\" under HKEY_CURRENT_USER\\" +
            std::string(kToolsKeyPath) +
            " to that folder, ending with \"/\" (user hive: " + std::string(userHive) + ").";
    return text;
}

}  // namespace tarvek::scanner
