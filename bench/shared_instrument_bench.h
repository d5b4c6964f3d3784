// Two processes on one instrument: how many register transactions both make together against
// one alone, on the shared simulated bus (the instrument's state in shared memory, as every
// program over the loaded library has it), and how long a writer's register call waits behind
// a read of another process that waits for a reply that never comes, there and on an emulated
// usbfs device (each process emulates the device; they share its interface claims and access
// mutex, as on one real device).
#pragma once

#include <cstdint>

namespace tarvek::bench {

enum class SharedBus { Simulated, EmulatedUsbfs };

struct SharedThroughputFigures {
    double aloneCallsPerSecond = 0;     // one process alone
    double togetherCallsPerSecond = 0;  // two processes at once, both counted
    int failures = 0;                   // calls of either run that did not succeed
    bool ok = false;                    // every process ran
};

// Register writes with their completion, looped for `seconds` by one process alone and then
// by two processes at once.
SharedThroughputFigures measureSharedThroughput(double seconds);

struct WaitBehindReaderFigures {
    int calls = 0;     // the writer's register reads
    int timeouts = 0;  // of them, ended with ZT_ERROR_TIMEOUT
    int failures = 0;  // of them, ended with any other error
    double maxMs = 0;
    double p99Ms = 0;
    bool ok = false;  // both processes ran
};

// A reader process loops reads of a class that nobody sends, each with the time-out
// `readMs`; this process meanwhile loops register reads with their completion for `seconds`
// and times each.
WaitBehindReaderFigures measureWaitBehindReader(SharedBus bus, uint32_t readMs, double seconds);

}  // namespace tarvek::bench
