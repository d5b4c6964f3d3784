// The lock word: taking, releasing, and freeing it after a dead owner. Every change is a
// compare-and-swap on the whole word, so that a look at a dead owner and the change that frees
// its lock cannot meet a new owner in between (the generation changes with every owner).
#include "platform/owner_lock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarvek::platform {

namespace {

constexpr uint32_t kOwnerBits = OwnerLock::kSlotMask | OwnerLock::kAbandonedBit;

// Clears the owner bits and every bit below kGenerationUnit, then adds one generation, so that a
// compare-and-swap prepared against the old owner fails; `abandoned` marks the free word for the
// next taker.
uint32_t freed(uint32_t word, bool abandoned) {
    return (word & ~(kOwnerBits | (OwnerLock::kGenerationUnit - 1))) + OwnerLock::kGenerationUnit +
           (abandoned ? OwnerLock::kAbandonedBit : 0);
}

}  // namespace

TakeOutcome OwnerLock::tryTake() {
    const uint32_t slot = object_.presenceSlot();
    uint32_t word = word_.load(std::memory_order_relaxed);
    if (slotOf(word) != kFree || slot >= kPresenceSlots) {
        return TakeOutcome::Busy;
    }
    // Bumps the generation by one and stores slot + 1 in the bits below it.
    const uint32_t mine = (word & ~(kGenerationUnit - 1)) + kGenerationUnit + (slot + 1);
    if (!word_.compare_exchange_strong(word, mine, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return TakeOutcome::Busy;
    }
    // The free word just replaced tells whether its last owner died holding it.
    return (word & kAbandonedBit) != 0 ? TakeOutcome::Abandoned : TakeOutcome::Gained;
}

TakeOutcome OwnerLock::takeWithin(uint32_t waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Pauses double from 20 µs and stop growing at 1 ms: 20, 40, 80, 160, 320, 640, then 1000 µs
    // each.
    auto pause = std::chrono::microseconds(20);
    for (;;) {
        const TakeOutcome taken = tryTake();
        if (taken != TakeOutcome::Busy) {
            return taken;
        }
        if (freeIfOwnerDead()) {
            continue;
        }
        // Checked only after a try, so a zero waitMs still makes one try and one look at the
        // owner.
        if (std::chrono::steady_clock::now() >= deadline) {
            return TakeOutcome::Busy;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
}

bool OwnerLock::release() {
    uint32_t word = word_.load(std::memory_order_relaxed);
    // Only the calling process's slot may free it; the exchange fails if the word moved since the
    // load.
    if (slotOf(word) != object_.presenceSlot()) {
        return false;
    }
    return word_.compare_exchange_strong(word, freed(word, false), std::memory_order_release,
                                         std::memory_order_relaxed);
}

bool OwnerLock::freeIfOwnerDead() {
    uint32_t word = word_.load(std::memory_order_acquire);
    const uint32_t slot = slotOf(word);
    // The kernel shows the slot free, so its holder ended: the lock is freed as abandoned unless
    // the word changed meanwhile.
    if (slot == kFree || object_.slotHeld(slot)) {
        return false;
    }
    return word_.compare_exchange_strong(word, freed(word, true));
}

bool OwnerLock::heldByLiveOwner() const {
    const uint32_t slot = slotOf(word_.load(std::memory_order_acquire));
    return slot != kFree && object_.slotHeld(slot);
}

bool OwnerLock::abandoned() const {
    const uint32_t word = word_.load(std::memory_order_acquire);
    const uint32_t slot = slotOf(word);
    return slot == kFree ? (word & kAbandonedBit) != 0 : !object_.slotHeld(slot);
}

void OwnerLock::forgetSlot(uint32_t slot) {
    uint32_t word = word_.load(std::memory_order_acquire);
    // A slot just retaken holds nothing yet, so a word naming it was left by a dead holder.
    if (slotOf(word) == slot) {
        (void)word_.compare_exchange_strong(word, freed(word, true));
    }
}

}  // namespace tarvek::platform
