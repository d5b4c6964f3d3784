// Load and unload of libTarvek64.so: the library sets itself up when it is loaded into a
// process and takes itself down when it is unloaded, whether by dlclose or at exit.
#include "library/frame/library_instance.h"

#include <cstdio>
#include <exception>

#include "library/transport/bus_factory.h"

namespace tarvek {
namespace {

Library* instance = nullptr;

LibraryConfig configFromEnvironment() {
    LibraryConfig config;
    config.clock = platform::systemClock();
    config.bus = transport::createBusFromEnvironment(config.clock);
    config.mutexPrefix = transport::mutexPrefixFromEnvironment();
    auto registry = registry::Registry::fromEnvironment();
    // The library writes no log: a broken store reads as one without names, and the programs
    // that read the same files tell their users why.
    registry->reportProblemsOnStandardError(false);
    config.registry = std::move(registry);
    return config;
}

__attribute__((constructor)) void loadLibrary() {
    try {
        instance = new Library(configFromEnvironment());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "Tarvek64: cannot start: %s\n", failure.what());
        instance = nullptr;
    }
}

__attribute__((destructor)) void unloadLibrary() {
    Library* library = instance;
    instance = nullptr;
    delete library;
}

}  // namespace

Library* loadedLibrary() {
    return instance;
}

}  // namespace tarvek
