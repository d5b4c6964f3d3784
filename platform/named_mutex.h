// Machine-wide named mutexes: robust, process-shared pthread mutexes in POSIX shared memory,
// one object per name, usable by the processes of every local user, handed over in the order
// of arrival; and a look at every such mutex of the machine for diagnosis.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvek::platform {

struct MutexSegment;  // the shared-memory layout, private to named_mutex.cpp

enum class WaitOutcome {
    Gained,     // the caller owns the mutex
    Abandoned,  // the caller owns it; the previous owner ended without releasing it
    TimedOut,   // not owned
    Failed,     // not owned
};

class NamedMutex {
  public:
    // Creates the mutex `name`, or opens it when another process has it; never takes
    // ownership. Never waits for ever: null when the shared memory cannot be had, or when the
    // name is still being removed after a second (its last closer ended during the removal
    // while a child forked from it keeps the removal's lock).
    static std::unique_ptr<NamedMutex> openOrCreate(const std::string& name);

    // The last object of a name on the machine removes the shared-memory object, unless an
    // owner died holding it (the next opener must still hear "abandoned"). While a thread of
    // this process holds it or waits for it, nothing is unmapped: the process keeps the
    // mapping until it ends, so that the kernel can still mark the mutex owner-dead.
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits at most `timeoutMs` (0xFFFFFFFF: without limit). Ownership belongs to the calling
    // thread. After Abandoned the mutex is consistent again: later waits are normal.
    // While somebody waits, waiters are served in the order they arrived, from every process:
    // a thread that releases and waits again queues behind those already waiting, so a loop
    // of short holds never locks the others out. A waiter that dies or gives up leaves the
    // queue. With nobody waiting, a wait is one try of the mutex.
    [[nodiscard]] WaitOutcome wait(uint32_t timeoutMs);

    // Gives up ownership held by the calling thread and lets the first waiter in.
    void release();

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
    // Sleeps until a ring after `seen` (a value of rings()) or until `timeoutMs` pass.
    void awaitRing(uint32_t seen, uint32_t timeoutMs);

  private:
    NamedMutex(std::string name, MutexSegment* shared, int fd);
    WaitOutcome waitInOrder(uint32_t timeoutMs);

    std::string name_;
    MutexSegment* shared_;
    int fd_;  // holds a shared lock that keeps the object from removal while we use it
    std::atomic<int> users_{0};  // threads of this process holding it or waiting for it
};

// The shared-memory object name that holds mutex `name`.
std::string sharedMemoryName(const std::string& name);

enum class NamedMutexCondition {
    Free,
    Held,       // owned by the live process `holderPid`
    Abandoned,  // its owner `holderPid` ended without releasing it; the next waiter is told
};

struct NamedMutexState {
    // The name the library gave the mutex ("TarvekDll", "21" followed by ten digits, ...).
    // Characters that a shared-memory name cannot carry read back as '_'.
    std::string name;
    NamedMutexCondition condition = NamedMutexCondition::Free;
    pid_t holderPid = 0;   // 0 when free or not known
    uint32_t waiters = 0;  // threads queued for it now, from every process
};

// Every named mutex of this machine whose name begins with `prefix`, in name order. Only
// looks: never takes a mutex, never creates an object, never disturbs a waiter. A holder of
// another user counts as alive; one in another PID namespace (a container) reads as
// abandoned. The answer is a snapshot; it may be stale at once.
std::vector<NamedMutexState> inspectNamedMutexes(std::string_view prefix = {});

}  // namespace tarvek::platform
