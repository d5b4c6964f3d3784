// Pravis64: the window, or with --list the table as text on standard output.
#include <cstring>
#include <iostream>

#include "platform/registry/registry.h"
#include "scanner/model/library_api.h"
#include "scanner/model/list_mode.h"
#include "scanner/ui/pravis_app.h"

int main(int argc, char** argv) {
    // The text mode needs no display, so it starts before (and without) the toolkit.
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        tarvek::scanner::TarvekLibrary library;
        const auto registry = tarvek::registry::Registry::fromEnvironment();
        return tarvek::scanner::runListMode(library, *registry, std::cout, std::cerr);
    }
    tarvek::scanner::CPravisApp app(argc, argv);
    return app.initInstance();
}
