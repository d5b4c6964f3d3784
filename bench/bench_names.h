// The names under which the benchmarks report, shared with the summary that compares them.
#pragma once

namespace tarvek::bench {

// The one instrument of the single-instrument buses.
inline constexpr const char* kResource = "USB::0x5C1B::0x21::1";

inline constexpr const char* kSetRegister = "ZtSetRegister";
inline constexpr const char* kDirectSetRegister = "Direct/SetRegister";
inline constexpr const char* kGetRegister = "ZtGetRegister";
inline constexpr const char* kDirectGetRegister = "Direct/GetRegister";
inline constexpr const char* kDirectSetRegisterRebinding = "Direct/SetRegisterRebinding";

inline constexpr const char* kReadData = "ZtReadData/accumulating";
inline constexpr const char* kDirectReadPackets = "Direct/ReadPackets";
inline constexpr const char* kWriteData = "ZtWriteData";
inline constexpr const char* kMemcpy = "memcpy";

inline constexpr const char* kUpdateDeviceList = "ZtUpdateDeviceList";
inline constexpr const char* kFindAll = "ZtFindRsrc/all";
inline constexpr const char* kFindModel = "ZtFindRsrc/model";
// The bus sizes of the inventory benchmarks; the name of a run ends in "/<size>".
inline constexpr int kBusSizes[] = {1, 16, 64, 256};

inline constexpr const char* kHandleEventDrain = "ZtHandleEvent/drain511";

inline constexpr const char* kAccessMutexPass = "AccessMutex/pass";

// The simulated bus in one process and shared by every process of its file.
inline constexpr const char* kPrivateSetRegister = "SimulatedBus/private/ZtSetRegister";
inline constexpr const char* kSharedSetRegister = "SimulatedBus/shared/ZtSetRegister";
inline constexpr const char* kPrivateLoopback = "SimulatedBus/private/Loopback64KiB";
inline constexpr const char* kSharedLoopback = "SimulatedBus/shared/Loopback64KiB";
// A register read with ZT_ATTR_SKIP_COMPLETION_WAIT; "History": 100,000 of them, with the
// mean time per call of the first 1,000 and of the last 1,000 as counters.
inline constexpr const char* kPrivateSkipCompletionRead = "SimulatedBus/private/SkipCompletionRead";
inline constexpr const char* kSharedSkipCompletionRead = "SimulatedBus/shared/SkipCompletionRead";
inline constexpr const char* kPrivateSkipCompletionHistory =
    "SimulatedBus/private/SkipCompletionHistory";
inline constexpr const char* kSharedSkipCompletionHistory =
    "SimulatedBus/shared/SkipCompletionHistory";
inline constexpr const char* kHistoryFirstCounter = "first_ns";
inline constexpr const char* kHistoryLastCounter = "last_ns";
// ZtWriteData of 60,000 bytes and ZtReadData of them in accumulating mode.
inline constexpr const char* kPrivateRoundTrip = "SimulatedBus/private/RoundTrip60000";
inline constexpr const char* kSharedRoundTrip = "SimulatedBus/shared/RoundTrip60000";
// ZtUpdateDeviceList and ZtFindRsrc("*") on 256 instruments.
inline constexpr const char* kPrivateUpdateDeviceList =
    "SimulatedBus/private/ZtUpdateDeviceList/256";
inline constexpr const char* kSharedUpdateDeviceList = "SimulatedBus/shared/ZtUpdateDeviceList/256";
inline constexpr const char* kPrivateFindAll = "SimulatedBus/private/ZtFindRsrc/all/256";
inline constexpr const char* kSharedFindAll = "SimulatedBus/shared/ZtFindRsrc/all/256";
// "/0": the first process, which makes the shared state; "/1": one that attaches to it.
inline constexpr const char* kSharedLoad = "SimulatedBus/shared/Load258";

}  // namespace tarvek::bench
