// Threads that the library starts for its own work (watchers, event loops). They block the
// signals meant for the process: the library starts them when it is loaded, before the host
// program's main, so they would otherwise take signals that the program handles in a thread
// of its own (sigwait, as the Tango server does); the default action of SIGTERM there ends
// the process without its clean-up, and the library's named mutexes stay behind.
#pragma once

#include <functional>
#include <thread>

namespace tarvek::platform {

// Runs `body` on a new thread that blocks every asynchronous signal; faults the thread
// causes itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT) still reach it.
std::thread startBackgroundThread(std::function<void()> body);

}  // namespace tarvek::platform
