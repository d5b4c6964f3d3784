// tarvek: the command line for instruments, logical names and the bus, over the public header.
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/cli/commands.h"
#include "tools/cli/output.h"

namespace tarvek::cli {

namespace {

constexpr const char* kFooter =
    "Instruments are named by resource string (USB::0x5C1B::0x0021::4711) or logical name.\n"
    "Numbers are decimal or 0x... . Exit status: 0 success, 1 the library or a store answered\n"
    "an error, 2 a usage error. Run 'tarvek help COMMAND' for a command's options; the JSON\n"
    "shapes are in docs/cli.md and tarvek(1).";

// tarvek help [COMMAND [SUBCOMMAND]]: the help of the command named.
void addHelpCommand(CLI::App& app, CommandRunner& runner) {
    // The vector lives on the heap behind a shared_ptr because CLI11 writes the COMMAND words into
    // it during parsing, long after addHelpCommand returns; the callback's copy of the pointer
    // keeps it alive.
    auto words = std::make_shared<std::vector<std::string>>();
    auto* help = app.add_subcommand("help", "Show the help of a command");
    help->add_option("COMMAND", *words, "Command and subcommand");
    // The parse callback only records what to do in runner.run; the walk and the printing happen
    // after app.parse has finished, when run calls runner.run.
    help->callback([&app, &runner, words] {
        runner.run = [&app, words] {
            CLI::App* command = &app;
            // Each word descends one level, so "tarvek help reg get" goes from the app to reg to
            // get and prints get's help; with no words the loop is skipped and the top-level help
            // is printed.
            for (const auto& word : *words) {
                CLI::App* next = nullptr;
                try {
                    // get_subcommand throws OptionNotFound for a name it does not know; the catch
                    // leaves next null so an unknown word becomes a usage error instead of an
                    // exception.
                    next = command->get_subcommand(word);
                } catch (const CLI::OptionNotFound&) {
                }
                if (next == nullptr) {
                    return usageError("no command \"" + word + "\"; tarvek --help lists them");
                }
                command = next;
            }
            std::cout << command->help();
            return kExitOk;
        };
    });
}

int run(int argc, char** argv) {
    CLI::App app("Instruments, logical names and the bus of Tarvek", "tarvek");
    app.set_version_flag("--version", "tarvek " TARVEK_VERSION);
    // Exactly one top-level command is required; "tarvek" alone is a parse error and exits with
    // kExitUsage.
    app.require_subcommand(1);
    app.footer(kFooter);
    CommandRunner runner;
    addListCommand(app, runner);
    addInfoCommand(app, runner);
    addFindCommand(app, runner);
    addRegisterCommands(app, runner);
    addBulkCommands(app, runner);
    addEventsCommand(app, runner);
    addNamesCommand(app, runner);
    addWatchCommand(app, runner);
    addDoctorCommand(app, runner);
    addSimCommand(app, runner);
    addHelpCommand(app, runner);
    // CLI11 would call an unknown first word a missing subcommand.
    if (argc > 1 && argv[1][0] != '-') {
        // Only a first word that is not an option is checked here, so "--version" and "--help"
        // still reach the parser.
        try {
            (void)app.get_subcommand(argv[1]);
        } catch (const CLI::OptionNotFound&) {
            return usageError(std::string("no command \"") + argv[1] +
                              "\"; tarvek --help lists them");
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // Help and version requests reach the code as exceptions; app.exit prints the text and
        // returns the status CLI11 gives them.
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        usageError(error.what());
        std::cerr << "Run 'tarvek help' or 'tarvek COMMAND --help' for the options.\n";
        return kExitUsage;
    }
    // runner.run is whatever the callback of the command that was parsed stored; when nothing set
    // it, the command line is treated as a usage error.
    return runner.run ? runner.run() : kExitUsage;
}

}  // namespace

}  // namespace tarvek::cli

int main(int argc, char** argv) {
    return tarvek::cli::run(argc, argv);
}
