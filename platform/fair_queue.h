// The order in which waiters of every process get a lock, kept in a shared object without
// pointers: each waiter takes a ticket and writes it with its presence slot into one entry in
// a single store; the waiter with the oldest ticket among the living goes first. A waiter
// killed at any step leaves at most an entry whose slot the kernel shows as free, and the next
// look removes it: a death in the queue costs the others one look, never their turn.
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
    std::atomic<uint32_t> changed;   // futex word, bumped at every change of the queue
    std::atomic<uint32_t> sleepers;  // threads asleep on either word (a dead one costs a wake)
    std::atomic<uint32_t> releases;  // futex word, bumped at every release of the lock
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

    uint32_t changes() const { return shared_.changed.load(); }
    uint32_t releases() const { return shared_.releases.load(); }
    // Wake the sleepers of either word; no system call while nobody sleeps. Only the first in
    // the queue waits for releases: a release wakes nobody else (a keeper asleep on the
    // queue's word, say).
    void announceChange() { announce(shared_.changed); }
    void announceRelease() { announce(shared_.releases); }
    // Spin briefly with a core to spare, then sleep until the word moves past `seen` or until
    // `timeoutMs` pass.
    void sleepUntilChanged(uint32_t seen, uint32_t timeoutMs) {
        sleepOn(shared_.changed, seen, timeoutMs);
    }
    void sleepUntilReleased(uint32_t seen, uint32_t timeoutMs) {
        sleepOn(shared_.releases, seen, timeoutMs);
    }

  private:
    // Whether the waiter of `value` lives; a dead one's entry `index` is removed.
    bool alive(std::size_t index, uint64_t value);
    void clearHint(std::size_t index);
    void announce(std::atomic<uint32_t>& word);
    void sleepOn(std::atomic<uint32_t>& word, uint32_t seen, uint32_t timeoutMs);

    FairQueueShared& shared_;
    SharedMemoryObject& object_;
};

// True as soon as `done()` holds, false after a few microseconds (at once on one core).
bool spinBriefly(bool (*done)(const void*), const void* context);

}  // namespace tarvek::platform
