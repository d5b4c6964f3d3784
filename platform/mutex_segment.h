// The shared-memory layout of a named mutex, for named_mutex.cpp and its inspection only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/fair_queue.h"

namespace tarvek::platform {

// The version is also part of the object's name: processes of an older layout never meet ours.
inline constexpr std::string_view kMutexObjectFamily = "tarvek-mutex-v";
inline constexpr std::string_view kMutexObjectPrefix = "tarvek-mutex-v6-";

struct MutexSegment {
    std::atomic<uint32_t> word;     // OwnerLock
    std::atomic<int32_t> ownerPid;  // the holder's process as it wrote it; only informs
    uint64_t reserved;
    FairQueueShared queue;
};

}  // namespace tarvek::platform
