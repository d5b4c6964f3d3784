// The command that starts the register monitor Gultan on a table row. It is built as a program
// and a list of separate arguments, never as one command line for a shell: a logical name may
// hold quotes, blanks or shell characters, and each reaches the monitor as one argument.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "tools/scanner/model/instrument_table.h"

namespace tarvek::scanner {

inline constexpr std::string_view kToolsKeyPath = "SOFTWARE\\Kestrane\\Fenwary";
inline constexpr std::string_view kToolsFolderValue = "FenwaryDir";
inline constexpr std::string_view kMonitorProgram = "Gultan";

struct MonitorCommand {
    std::string program;  // the folder followed directly by the program name
    std::vector<std::string> arguments;
    std::string workingDirectory;  // the folder; empty when the key or value is missing
};

// "-r" and the row's module resource string, then "-a" and the name when the row has one.
std::vector<std::string> monitorArguments(const TableRow& row);

// The folder from the current-user key of the tools; empty text when it cannot be read.
std::string toolsFolder(const registry::Registry& registry);

// The program is the "FenwaryDir" folder followed by "Gultan". Without that folder it is the
// Gultan beside the scanner in `scannerFolder` when that is an executable file (an installed
// prefix need not be on PATH), else the bare name, which the starter looks up on PATH.
MonitorCommand monitorCommand(const TableRow& row, const registry::Registry& registry,
                              const std::filesystem::path& scannerFolder);

// The folder of the running program; empty when the system does not tell it.
std::filesystem::path ownProgramFolder();

// What the user reads when the monitor cannot be started: the program tried, where it was
// looked for, and the three ways to fix it (install it, put its folder on PATH, or name the
// folder in "FenwaryDir" of the user hive at `userHive`).
std::string monitorStartFailureText(const MonitorCommand& command, std::string_view userHive);

// Starts a program without waiting for it. False when it could not be started at all (no such
// program, not executable, no such working directory); what it does afterwards is its own.
class ProcessStarter {
  public:
    virtual ~ProcessStarter() = default;
    [[nodiscard]] virtual bool startDetached(const MonitorCommand& command) = 0;
};

}  // namespace tarvek::scanner
