// Pauses and elapsed times of the transactions, in the 32-bit milliseconds the attributes use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "library/transactions/session_port.h"

namespace tarvek {

// The "SnoozeTimer" setting is a registry DWORD; a value above 2^31 arrives as a negative
// int32 and is taken back as the unsigned number it was written as.
inline uint32_t snoozeBase(SessionPort& port) {
    return static_cast<uint32_t>(port.snoozeTimer());
}

// `factor` × `base` ms, saturated, so that a huge setting gives a long pause, never a short one.
inline uint32_t scaledPause(uint32_t base, uint32_t factor) {
    const uint64_t product = static_cast<uint64_t>(base) * factor;
    return static_cast<uint32_t>(std::min<uint64_t>(product, std::numeric_limits<uint32_t>::max()));
}

// Milliseconds since `startMs`, saturated at the largest 32-bit value.
inline uint32_t elapsedSince(platform::Clock& clock, uint64_t startMs) {
    const uint64_t now = clock.nowMs();
    const uint64_t elapsed = now > startMs ? now - startMs : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(elapsed, std::numeric_limits<uint32_t>::max()));
}

// The time a wait that began at `startMs` with `timeoutMs` may still last; NO_TIMEOUT stays
// without limit.
inline uint32_t timeLeft(platform::Clock& clock, uint64_t startMs, uint32_t timeoutMs) {
    if (timeoutMs == transport::NO_TIMEOUT) {
        return timeoutMs;
    }
    const uint32_t elapsed = elapsedSince(clock, startMs);
    return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
}

}  // namespace tarvek
