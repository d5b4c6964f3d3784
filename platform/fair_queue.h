// The order in which waiters of every process get a lock, kept in a shared object without
// pointers: each waiter takes a ticket and writes it with its presence slot into one entry in
// a single store; the waiter with the oldest ticket among the living goes first. A waiter
// killed at any step leaves at most an entry whose slot the kernel shows as free, and the next
// look removes it: a death in the queue costs the others one look, never their turn.
//
// Turns go in batches: the process whose waiter took the lock in its turn may take it again
// out of turn, from any of its threads, for a batch (fair_queue.cpp); then the first waiter of
// another process goes. A hand-over between processes costs a wake-up and the lock's and the
// instrument's memory moving between cores (on the simulated bus many times one transaction),
// and on usbfs the interface claim moving between the processes (more than one transaction):
// handing over at every transaction made two processes together a fraction of one alone. A
// batch lasts a short time, and longer while it has made few takes, so that a hand-over is
// shared by several transactions however long each is; its longest time bounds what a waiter
// of another process waits for alike on every bus: a batch and the transaction in progress at
// its end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/shared_memory.h"

namespace tarvek::platform {

// Waiters queued at once in order; more than that wait unordered (still correct, not fair).
inline constexpr std::size_t kQueueEntries = 64;

// The queue's part of a shared object.
struct FairQueueShared {
    std::atomic<uint32_t> nextTicket;
    std::atomic<uint32_t> changed;          // futex word, bumped at every change of the queue
    std::atomic<uint32_t> sleepers;         // threads asleep on `changed` (a dead one costs a wake)
    std::atomic<uint32_t> releases;         // futex word, bumped at every release of the lock
    std::atomic<uint32_t> releaseSleepers;  // threads asleep on `releases`
    std::atomic<uint32_t> batchTakes;       // takes of the lock in the running batch
    // The running batch: (slot + 1) << 32 | its start in microseconds of CLOCK_MONOTONIC (modulo
    // 2^32, shared by every process of the machine); 0: none.
    std::atomic<uint64_t> batch;
    std::atomic<uint64_t> occupied;  // a hint: bit i is set while entry i may be in use
    std::atomic<uint64_t> entries[kQueueEntries];  // ticket << 32 | (slot + 1); 0: free
};

class FairQueue {
  public:
    FairQueue(FairQueueShared& shared, SharedMemoryObject& object)
        : shared_(shared), object_(object) {}

    static constexpr int kNoEntry = -1;

    // With nobody queued a wait may skip the queue. A hint: it may be stale for one look.
    bool emptyHint() const { return shared_.occupied.load(std::memory_order_relaxed) == 0; }

    // Takes a ticket and an entry; kNoEntry when every entry is taken.
    int join(uint32_t slot, uint32_t& ticket);
    void leave(int entry);

    // Whether no living waiter holds a ticket older than `ticket`; removes the dead ones met.
    bool first(int own, uint32_t ticket);
    // Whether a living waiter is queued; removes the dead ones met.
    bool anyoneWaiting();
    // Living waiters queued now.
    uint32_t waiters() const;

    // Clears the entries of the previous holder of `slot`.
    void forgetSlot(uint32_t slot);

    // Batches. `slot` took the lock in its turn: its batch begins (unless one of its runs).
    void beginBatch(uint32_t slot);
    // `slot` took the lock out of turn in its batch.
    void takenInBatch() { shared_.batchTakes.fetch_add(1, std::memory_order_relaxed); }
    // `slot` gives way: its batch ends now.
    void endBatch(uint32_t slot);
    // For the holder of `slot` as it lets the lock go: when its batch has ended by its count
    // before its longest time, it is ended now and the first waiter of another process, who
    // sleeps until then, is woken at once; true when it did.
    bool endBatchIfDone(uint32_t slot);
    enum class Batch {
        None,    // none runs: the queue's order goes
        Own,     // `slot`'s runs: it may take the lock out of turn
        Others,  // another live process's runs: its first waiter leaves it the lock
    };
    // The batch running for `slot`; with Others, `leftUs` is the time it has left at most.
    Batch batchFor(uint32_t slot, uint32_t& leftUs);

    uint32_t changes() const { return shared_.changed.load(); }
    uint32_t releases() const { return shared_.releases.load(); }
    // Wake the sleepers of either word; no system call while nobody sleeps on it. Only the
    // first in the queue waits for releases: a release wakes nobody else (a keeper asleep on
    // the queue's word, say).
    void announceChange() { announce(shared_.changed, shared_.sleepers); }
    void announceRelease() { announce(shared_.releases, shared_.releaseSleepers); }
    // Spin briefly with a core to spare, then sleep until the word moves past `seen` or until
    // `timeoutMs` (`timeoutUs`) pass.
    void sleepUntilChanged(uint32_t seen, uint32_t timeoutMs) {
        sleepOn(shared_.changed, shared_.sleepers, seen, uint64_t{timeoutMs} * 1000);
    }
    void sleepUntilChangedUs(uint32_t seen, uint64_t timeoutUs) {
        sleepOn(shared_.changed, shared_.sleepers, seen, timeoutUs);
    }
    void sleepUntilReleased(uint32_t seen, uint32_t timeoutMs) {
        sleepOn(shared_.releases, shared_.releaseSleepers, seen, uint64_t{timeoutMs} * 1000);
    }

  private:
    // Whether the waiter of `value` lives; a dead one's entry `index` is removed.
    bool alive(std::size_t index, uint64_t value);
    void clearHint(std::size_t index);
    void announce(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleepers);
    void sleepOn(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleepers, uint32_t seen,
                 uint64_t timeoutUs);

    FairQueueShared& shared_;
    SharedMemoryObject& object_;
};

// True as soon as `done()` holds, false after a few microseconds (at once on one core).
bool spinBriefly(bool (*done)(const void*), const void* context);

}  // namespace tarvek::platform
