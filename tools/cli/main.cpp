// tarvek: the command line for instruments, logical names and the bus, over the public header.
#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/cli/commands.h"
#include "tools/cli/output.h"

namespace tarvek::cli {

namespace {

constexpr const char* kFooter =
    "Instruments are named by resource string (USB::0x5C1B::0x0021::4711) or logical name.\n"
    "Numbers are decimal or 0x... . Exit status: 0 success, 1 the library or a store answered\n"
    "an error, 2 a usage error. Run 'tarvek help COMMAND' for a command's options; every\n"
    "command and the JSON shapes: man tarvek, and ";

// Where cli.md is: installed beside the program in its prefix (any prefix: found from the
// program's own place, as its library is), else in the sources it was built from.
std::string cliDocument() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto prefix = program.parent_path();
        for (const auto& part : std::filesystem::path(TARVEK_BIN_DIR)) {
            (void)part;
            prefix = prefix.parent_path();
        }
        const auto installed = prefix / TARVEK_DOC_DIR / "cli.md";
        if (std::filesystem::is_regular_file(installed, error)) {
            return installed.string();
        }
    }
    return "docs/cli.md of the Tarvek sources";
}

// tarvek help [COMMAND [SUBCOMMAND]]: the help of the command named.
void addHelpCommand(CLI::App& app, CommandRunner& runner) {
    auto words = std::make_shared<std::vector<std::string>>();
    auto* help = app.add_subcommand("help", "Show the help of a command");
    help->add_option("COMMAND", *words, "Command and subcommand");
    help->callback([&app, &runner, words] {
        runner.run = [&app, words] {
            CLI::App* command = &app;
            for (const auto& word : *words) {
                CLI::App* next = nullptr;
                try {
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
    app.require_subcommand(1);
    app.footer(std::string(kFooter) + cliDocument() + ".");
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
    return runner.run ? runner.run() : kExitUsage;
}

}  // namespace

}  // namespace tarvek::cli

int main(int argc, char** argv) {
    return tarvek::cli::run(argc, argv);
}
