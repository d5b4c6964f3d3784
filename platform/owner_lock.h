// A lock in one 32-bit word of a shared object, without pointers: the word names the presence
// slot of the opener that holds it (see shared_memory.h) and a generation; whether that owner
// still lives is asked of the kernel, never read from the object. A word that names a slot
// nobody holds, or no valid slot at all, belongs to an owner that died: the lock is then free
// and marked abandoned, and the next one to take it is told once.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/shared_memory.h"

namespace tarvek::platform {

enum class TakeOutcome {
    Gained,     // the caller owns it
    Abandoned,  // the caller owns it; an owner before ended without releasing it
    Busy,       // another owner holds it
};

class OwnerLock {
  public:
    // The word lives in `object`, whose presence slots tell which owners live.
    OwnerLock(std::atomic<uint32_t>& word, SharedMemoryObject& object)
        : word_(word), object_(object) {}

    // One try, no system call when free.
    [[nodiscard]] TakeOutcome tryTake();
    // Tries for at most `waitMs`, taking it from an owner that died; Busy when it stayed held
    // (its owner is stopped, or holds it longer). For locks held over a few copies only.
    [[nodiscard]] TakeOutcome takeWithin(uint32_t waitMs);
    // Gives it up; false when the caller did not hold it (someone took it as abandoned).
    bool release();

    // Whether it is held now (no look at the owner's life).
    bool heldNow() const { return slotOf(word_.load(std::memory_order_acquire)) != kFree; }
    // When its owner is dead (or the word names no slot), marks it free and abandoned; true
    // when it did. One system call.
    bool freeIfOwnerDead();
    // Whether a live owner holds it.
    bool heldByLiveOwner() const;
    // Whether an owner that died left it, not taken since.
    bool abandoned() const;

    // Clears what the previous holder of `slot` left: a slot just taken cannot own the lock.
    void forgetSlot(uint32_t slot);

    // The word's parts.
    static constexpr uint32_t kSlotMask = 0x1FFF;  // the owner's slot + 1; 0: free
    static constexpr uint32_t kAbandonedBit = 0x2000;
    static constexpr uint32_t kGenerationUnit = 0x10000;
    static constexpr uint32_t kFree = 0xFFFFFFFF;
    // The owner's slot, kFree when free; a value of kPresenceSlots or more is corrupt.
    static uint32_t slotOf(uint32_t word) {
        const uint32_t field = word & kSlotMask;
        return field == 0 ? kFree : field - 1;
    }

  private:
    std::atomic<uint32_t>& word_;
    SharedMemoryObject& object_;
};

}  // namespace tarvek::platform
