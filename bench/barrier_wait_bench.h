// How long one process waits at an instrument's access barrier while another process loops
// operations that hold the access mutex.
#pragma once

#include <cstdint>
#include <string>

namespace tarvek::bench {

struct BarrierWaitFigures {
    uint32_t holdMs = 0;  // what each of the holder's operations holds the mutex for
    int calls = 0;        // barrier passes measured
    int timeouts = 0;     // of them, ended at the 1000 ms limit
    double maxMs = 0;
    double p99Ms = 0;
    int holderOperations = 0;
    bool ok = false;  // both processes ran
};

// A holder process loops reads with nothing to read, each holding the access mutex for
// `holdMs`; this process meanwhile loops commands without completion wait (the barrier and
// one control transfer) for `seconds` and times each. Both on the simulated bus, each with a
// library of its own, sharing the instrument's named access mutex.
BarrierWaitFigures measureBarrierWait(uint32_t holdMs, double seconds);

}  // namespace tarvek::bench
