// Two processes on one instrument: how many register transactions both make together against
// one alone and how evenly they share them, and how long a writer's register call or bulk write
// waits behind a read of another process that waits for a reply that never comes; on the shared
// simulated bus (the instrument's state in shared memory, as every program over the loaded
// library has it) and on an emulated usbfs device (each process emulates the device; they
// share its interface claims and access mutex, as on one real device).
#pragma once

#include <cstdint>

namespace tarvek::bench {

enum class SharedBus { Simulated, EmulatedUsbfs };

struct SharedThroughputFigures {
    double aloneCallsPerSecond = 0;     // one process alone
    double togetherCallsPerSecond = 0;  // two processes at once, both counted
    // The smallest share of both processes' transactions that either made in any window of
    // kFairnessWindowMs (sliding by a millisecond) of the run together.
    double smallestShare = 0;
    int failures = 0;  // calls of either run that did not succeed
    bool ok = false;   // every process ran
};

inline constexpr int kFairnessWindowMs = 100;

// Register writes with their completion, looped for `seconds` by `threads` threads of one
// process alone and then by as many threads in each of two processes at once.
SharedThroughputFigures measureSharedThroughput(SharedBus bus, int threads, double seconds);

struct WaitBehindReaderFigures {
    int calls = 0;     // the writer's register reads
    int timeouts = 0;  // of them, ended with ZT_ERROR_TIMEOUT
    int failures = 0;  // of them, ended with any other error
    double maxMs = 0;
    double p99Ms = 0;
    bool ok = false;  // both processes ran
};

enum class Writer {
    RegisterRead,  // ZtGetRegister with its completion
    BulkWrite,     // ZtWriteData of 16 bytes, whose loop-back replies the reader meets and drops
};

// A reader process loops reads of a class that nobody sends, each with the time-out
// `readMs`; this process meanwhile loops `writer`'s calls for `seconds` and times each.
WaitBehindReaderFigures measureWaitBehindReader(SharedBus bus, Writer writer, uint32_t readMs,
                                                double seconds);

}  // namespace tarvek::bench
