// Pravis64: the window, or with --list the table as text on standard output.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/registry/registry.h"
#include "tools/common/library_api.h"
#include "tools/scanner/model/list_mode.h"
#include "tools/scanner/ui/pravis_app.h"

#ifndef TARVEK_VERSION
#define TARVEK_VERSION ""
#endif

namespace {

constexpr const char* kUsage =
    "Usage: Pravis64 [--list | --help | --version]\n"
    "The instrument scanner of Tarvek: lists the stored logical names and the connected\n"
    "instrument modules, names them, and starts the register monitor Gultan on one.\n"
    "\n"
    "  --list     print the table as text (tab-separated: Logical Name, Instrument,\n"
    "             Resource Descriptor, Connected) and end; needs no display\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Environment: TARVEK_SIMULATION (a simulated-bus file), TARVEK_MACHINE_REGISTRY,\n"
    "TARVEK_USER_REGISTRY (the name stores). Without options the window opens; the\n"
    "toolkit's own options (-platform, -style, ...) take one dash.\n";

bool is(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

int usageError(const char* argument) {
    std::cerr << "Pravis64: unknown argument '" << argument << "'\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The text modes need no display, so they run before (and without) the toolkit.
    if (argc == 2 && (is(argv[1], "--help") || is(argv[1], "-h"))) {
        std::cout << kUsage;
        return 0;
    }
    if (argc == 2 && is(argv[1], "--version")) {
        std::cout << "Pravis64 " << TARVEK_VERSION << '\n';
        return 0;
    }
    if (argc == 2 && is(argv[1], "--list")) {
        tarvek::tools::TarvekLibrary library;
        const auto registry = tarvek::registry::Registry::fromEnvironment();
        tarvek::scanner::ListModeOptions options;
        options.header = ::isatty(STDOUT_FILENO) == 1;
        options.simulation = std::getenv("TARVEK_SIMULATION");
        return tarvek::scanner::runListMode(library, *registry, std::cout, std::cerr, options);
    }
    // The toolkit ends the program when it finds no display, so a mistyped option must be
    // caught before it starts: none of the toolkit's options takes two dashes.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0) {
            return usageError(argv[i]);
        }
    }
    tarvek::scanner::CPravisApp app(argc, argv);
    // The toolkit takes its own options out of argv; whatever is left is not ours either.
    if (argc > 1) {
        return usageError(argv[1]);
    }
    return app.initInstance();
}
