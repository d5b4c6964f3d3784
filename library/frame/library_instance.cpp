// Load and unload of libTarvek64.so: the library sets itself up when it is loaded into a
// process and takes itself down when it is unloaded, whether by dlclose or at exit.
//
// Two things a process may do around it are handled here. It may end while another of its
// threads is inside the library: the unload then leaves the state where it is, since freeing
// it would pull it from under that thread, and unmapping a named mutex that thread holds would
// leave the mutex held for every process of the machine (the kernel marks a dead owner only
// in memory that is still mapped). And it may fork while another thread is inside: the child
// has that thread's locks but not the thread, so it never touches the parent's state and
// starts a library of its own at its first call.
#include "library/frame/library_instance.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "library/transport/bus_factory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tarvek {
namespace {

std::atomic<Library*> instance{nullptr};
std::atomic<int> callsInFlight{0};
// Set in a forked child until its own library has started.
std::atomic<bool> restartInChild{false};
// Serialises that start; set up afresh in the child, where another thread may have held it.
pthread_mutex_t restartMutex = PTHREAD_MUTEX_INITIALIZER;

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

void startLibrary() {
    try {
        instance = new Library(configFromEnvironment());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "Tarvek64: cannot start: %s\n", failure.what());
        instance = nullptr;
    }
}

// Runs in the child of a fork, before fork returns there: only plain stores.
void leaveParentsLibraryInChild() {
    instance.store(nullptr);  // left as it is: never used, never freed in the child
    callsInFlight.store(0);   // the parent's calls never end here
    pthread_mutex_init(&restartMutex, nullptr);
    restartInChild.store(true);
}

__attribute__((constructor)) void loadLibrary() {
    startLibrary();
    pthread_atfork(nullptr, nullptr, leaveParentsLibraryInChild);
}

__attribute__((destructor)) void unloadLibrary() {
    Library* library = instance.exchange(nullptr);
    if (library == nullptr) {
        return;
    }
    if (callsInFlight.load() != 0) {
        // No update of the watcher may start on code that dlclose is about to remove.
        library->stopWatcher();
#if defined(__SANITIZE_ADDRESS__)
        // Kept for the threads still inside, not lost: the leak check of a sanitizer build
        // should not report it.
        __lsan_ignore_object(library);
#endif
        return;
    }
    delete library;
}

}  // namespace

LibraryCall::LibraryCall() {
    // Counted before the look, so that an unload that saw no call in flight also finds the
    // instance gone here.
    callsInFlight.fetch_add(1);
    library_ = instance.load();
    if (library_ == nullptr && restartInChild.load()) {
        pthread_mutex_lock(&restartMutex);
        if (restartInChild.load()) {
            startLibrary();
            restartInChild.store(false);
        }
        pthread_mutex_unlock(&restartMutex);
        library_ = instance.load();
    }
}

LibraryCall::~LibraryCall() {
    callsInFlight.fetch_sub(1);
}

}  // namespace tarvek
