// Machine-wide named mutexes: a lock word and a fair queue in a POSIX shared-memory object of
// their own (platform/owner_lock.h, platform/fair_queue.h), one object per name, opened by the
// users that the creator's access names, handed over in the order of arrival; and a look at
// every such mutex of the machine for diagnosis (named_mutex_survey.cpp).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fair_queue.h"
#include "platform/owner_lock.h"
#include "platform/shared_memory.h"

namespace tarvek::platform {

struct MutexSegment;  // the shared-memory layout (platform/mutex_segment.h)

enum class WaitOutcome {
    Gained,     // the caller owns the mutex
    Abandoned,  // the caller owns it; the previous owner ended without releasing it
    TimedOut,   // not owned
    Failed,     // not owned
};

class NamedMutex {
  public:
    // Creates the mutex `name` for the users of `access`, or opens it when another process has
    // it; never takes ownership. Never waits for ever: null when the shared memory cannot be
    // had (we may not open it, it is still being removed after a second because its last
    // closer ended during the removal while a child forked from it keeps the removal's lock).
    // A corrupt object is reported on stderr once and made again.
    static std::unique_ptr<NamedMutex> openOrCreate(const std::string& name,
                                                    const ObjectAccess& access = {});

    // The last object of a name on the machine removes the shared-memory object, unless an
    // owner died holding it (the next opener must still hear "abandoned"). While a thread of
    // this process holds it or waits for it, nothing is unmapped: the process keeps the
    // mapping and its presence slot until it ends, when the kernel frees the slot and the
    // mutex reads as abandoned.
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits at most `timeoutMs` (0xFFFFFFFF: without limit). Ownership belongs to the calling
    // thread. After Abandoned the mutex is consistent again: later waits are normal.
    // While somebody waits, waiters are served in the order they arrived, from every process:
    // a thread that releases and waits again queues behind those already waiting, so a loop
    // of short holds never locks the others out. A waiter that dies or gives up leaves the
    // queue. Turns go in batches (platform/fair_queue.h): the process whose waiter got its
    // turn takes it again out of turn, from any of its threads, for a few milliseconds and a
    // few takes at least; then the first waiter of another process has it. With nobody
    // waiting, a wait is one try of the mutex. A holder that is stopped or a zombie is waited
    // for only until the time-out; one that died is noticed within 20 ms.
    [[nodiscard]] WaitOutcome wait(uint32_t timeoutMs);

    // Gives up ownership held by the calling thread and lets the first waiter in.
    void release();
    // The same, and this process's batch ends: a holder that gives way to the others waits
    // behind them when it waits again.
    void handOver();

    const std::string& name() const { return name_; }

    // Whether some waiter of any process is queued for it now: a holder that only waits for
    // its instrument gives way between slices of its wait while this is true.
    bool othersWaiting() const;

    // Whether a live thread of any process owns it now.
    bool held() const;

    // A bell beside the mutex, for what its users keep outside it: a process that wants what
    // another one keeps (an interface claim, ordered by this mutex) rings, and the keeper,
    // asleep on the bell, wakes and gives it up. Ringing costs no system call while nobody
    // sleeps. A ring also wakes the mutex's queued waiters, who then look at the queue again.
    uint32_t rings() const;
    void ring();
    // Sleeps until a ring after `seen` (a value of rings()) or until `timeout` passes.
    void awaitRing(uint32_t seen, std::chrono::microseconds timeout);

  private:
    NamedMutex(std::string name, std::unique_ptr<SharedMemoryObject> object);
    WaitOutcome waitInOrder(uint32_t timeoutMs);
    // Takes it out of turn in the batch of this process (`slot`); false when none runs or the
    // lock stays busy.
    bool takeInBatch(uint32_t slot, WaitOutcome& outcome);
    // Whether the process of the running batch left the lock free, for the first waiter.
    bool leftByBatchOwner();
    // Gives up ownership; `batchEnded`: this process's batch has just ended, and the waiter
    // asleep until its end is woken.
    void letGo(bool batchEnded);

    std::string name_;
    std::unique_ptr<SharedMemoryObject> object_;
    MutexSegment* shared_;
    OwnerLock lock_;
    mutable FairQueue queue_;    // a look removes the dead waiters it meets
    std::atomic<int> users_{0};  // threads of this process holding it or waiting for it
};

// The layout of a mutex's object (ObjectHeader::layout): what it holds and its version.
inline constexpr uint32_t kMutexLayout = 0x4d580006;  // "MX", version 6
inline constexpr uint32_t kMutexLayoutVersion = kMutexLayout & 0xFFFF;

// The shared-memory object name that holds mutex `name`.
std::string sharedMemoryName(const std::string& name);

enum class NamedMutexCondition {
    Free,
    Held,       // owned by the live process `holderPid`
    Abandoned,  // its owner `holderPid` ended without releasing it; the next waiter is told
    Corrupt,    // not a mutex of this version (`problem` says why): the next opener makes it again
};

struct NamedMutexState {
    // The name the library gave the mutex ("TarvekDll", "21" followed by ten digits, ...).
    // Characters that a shared-memory name cannot carry read back as '_'.
    std::string name;
    NamedMutexCondition condition = NamedMutexCondition::Free;
    pid_t holderPid = 0;   // 0 when free or not known
    uint32_t waiters = 0;  // live threads queued for it now, from every process
    std::string problem;   // what is wrong with a corrupt one
};

// Every named mutex of this machine whose name begins with `prefix`, in name order. Only
// looks: never takes a mutex, never creates an object, never disturbs a waiter. Whether a
// holder lives is the kernel's answer (its presence slot), whatever user or PID namespace it
// belongs to; holderPid is what the holder wrote and only informs. The answer is a snapshot;
// it may be stale at once. Objects this process may not read are left out.
std::vector<NamedMutexState> inspectNamedMutexes(std::string_view prefix = {});

// The mutex objects of this machine made by another version of Tarvek (another layout) whose
// names, as the library gave them, `wanted` accepts.
std::vector<VersionedObject> namedMutexesOfOtherVersions(
    const std::function<bool(std::string_view name)>& wanted);

}  // namespace tarvek::platform
