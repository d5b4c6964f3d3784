// Gultan: the register monitor. `Gultan -r RESOURCE [-a NAME]` as the scanner starts it, or
// `Gultan` alone with a chooser of the connected instruments.
#include <QApplication>
#include <QIcon>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/registry/registry.h"
#include "tools/common/library_api.h"
#include "tools/monitor/model/instrument_target.h"
#include "tools/monitor/ui/chooser_dialog.h"
#include "tools/monitor/ui/monitor_icon.h"
#include "tools/monitor/ui/monitor_window.h"

#ifndef TARVEK_VERSION
#define TARVEK_VERSION ""
#endif

namespace {

constexpr const char* kUsage =
    "Usage: Gultan [-r RESOURCE [-a NAME]] [--help] [--version]\n"
    "The register monitor of Tarvek: polls chosen registers of one instrument, shows them in\n"
    "a table and a live plot, writes edited values, and logs the instrument's events.\n"
    "\n"
    "  -r RESOURCE  the instrument: a resource string (USB::0x5C1B::0x0021::004711) or a\n"
    "               logical name, looked up in the user's store first (the scanner's\n"
    "               personal names), then in the machine store; without it a chooser\n"
    "               lists the connected instruments\n"
    "  -a NAME      the logical name to show in the title (the scanner passes it)\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "The watch list of each instrument is kept in $XDG_CONFIG_HOME/kestrane/gultan/.\n";

struct Options {
    std::string resource;
    std::string name;
    bool help = false;
    bool version = false;
    std::string error;
    std::string unknown;  // the first argument that is not ours
};

// Reads our own options and leaves the toolkit's (-platform and the like) to it.
Options readOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            options.help = true;
        } else if (std::strcmp(argument, "--version") == 0) {
            options.version = true;
        } else if (std::strcmp(argument, "-r") == 0 || std::strcmp(argument, "-a") == 0) {
            if (i + 1 >= argc) {
                options.error = std::string(argument) + " needs a value";
                return options;
            }
            (argument[1] == 'r' ? options.resource : options.name) = argv[++i];
        } else if (options.unknown.empty()) {
            options.unknown = argument;
        }
    }
    return options;
}

int usageError(const std::string& problem) {
    std::cerr << "Gultan: " << problem << "\n\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Help and version need no display, so they are answered before the toolkit starts.
    const Options options = readOptions(argc, argv);
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << "Gultan " << TARVEK_VERSION << '\n';
        return 0;
    }
    if (!options.error.empty()) {
        return usageError(options.error);
    }
    // The toolkit ends the program when it finds no display, so a mistyped option must be
    // caught before it starts: none of the toolkit's options takes two dashes.
    if (options.unknown.starts_with("--")) {
        return usageError("unknown argument '" + options.unknown + "'");
    }
    QApplication app(argc, argv);
    // The toolkit took its own options out of argv; whatever else is left is not ours.
    if (const Options left = readOptions(argc, argv); !left.unknown.empty()) {
        return usageError("unknown argument '" + left.unknown + "'");
    }
    QApplication::setApplicationName("Gultan");
    QApplication::setWindowIcon(tarvek::monitor::monitorIcon());
    tarvek::tools::TarvekLibrary api;
    QString resource = QString::fromStdString(options.resource);
    QString name = QString::fromStdString(options.name);
    QString nameProblem;
    if (!resource.isEmpty()) {
        const auto registry = tarvek::registry::Registry::fromEnvironment();
        registry->reportProblemsOnStandardError(false);  // the window tells them
        const tarvek::monitor::InstrumentTarget target =
            tarvek::monitor::resolveTarget(*registry, options.resource);
        resource = QString::fromStdString(target.resource);
        if (name.isEmpty()) {
            name = QString::fromStdString(target.name);
        }
        nameProblem = QString::fromStdString(target.storeProblem);
    } else {
        tarvek::monitor::ChooserDialog chooser(tarvek::monitor::connectedResources(api));
        if (chooser.exec() != QDialog::Accepted || chooser.resource().isEmpty()) {
            return 0;
        }
        resource = chooser.resource();
    }
    tarvek::monitor::MonitorWindow window(api, resource, name);
    window.setNameProblem(nameProblem);
    window.show();
    return app.exec();
}
