// The subcommands of tarvek. Each adds itself to the program's parser; the one that the command
// line names leaves its work in the runner, which main runs after parsing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace tarvek::cli {

struct CommandRunner {
    std::function<int()> run;
};

void addListCommand(CLI::App& app, CommandRunner& runner);
void addInfoCommand(CLI::App& app, CommandRunner& runner);
void addFindCommand(CLI::App& app, CommandRunner& runner);
void addRegisterCommands(CLI::App& app, CommandRunner& runner);  // reg, cmd, status, caps
void addBulkCommands(CLI::App& app, CommandRunner& runner);      // write, read
void addEventsCommand(CLI::App& app, CommandRunner& runner);
void addNamesCommand(CLI::App& app, CommandRunner& runner);
void addWatchCommand(CLI::App& app, CommandRunner& runner);
void addDoctorCommand(CLI::App& app, CommandRunner& runner);
void addSimCommand(CLI::App& app, CommandRunner& runner);  // sim reset

// Options shared by the commands that open a session.
struct SessionOptions {
    std::string target;
    int64_t timeoutMs = -1;  // ZT_ATTR_TIMEOUT for the session; -1 leaves the default
};
void addSessionOptions(CLI::App& command, SessionOptions& options);
}  // namespace tarvek::cli

#include "tools/cli/session.h"

namespace tarvek::cli {
// Opens the session the options name, with their time-out; reported on failure.
std::optional<Session> openSession(const SessionOptions& options);

}  // namespace tarvek::cli
