// The fair queue: tickets, entries, the check for dead waiters, and the futex word that
// waiters sleep on.
#include "platform/fair_queue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <chrono>

namespace tarvek::platform {

namespace {

// A holder of an instrument's lock mostly lets it go within microseconds, and a sleeping
// waiter of another process needs a wake-up that costs tens of them: with a core to spare, a
// waiter first looks for this long before it sleeps.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(20);

bool spareCore() {
    static const bool spare = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    return spare;
}

// How long a process keeps its turn while others wait: this long at least, and then until
// it has taken the lock kBatchTakes times, but never longer than kLongestBatchMicroseconds.
// On the simulated bus the shortest time holds hundreds of transactions; on usbfs, where one
// takes more than a millisecond and the claim moves with the turn, the count makes each
// hand-over serve several. The longest time keeps the turns short against the 100 ms over
// which each program should have its share (8 ms let two processes of two threads on usbfs
// fall to 0.3 of a window), and a waiter's wait behind holds of a few milliseconds (a read
// with a short time-out) what it was: one hold and the one in progress.
constexpr uint32_t kBatchMicroseconds = 2000;
constexpr uint32_t kBatchTakes = 6;
constexpr uint32_t kLongestBatchMicroseconds = 5000;

// Ticket `a` came before ticket `b`; tickets wrap around.
bool earlier(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

uint32_t ticketOf(uint64_t value) {
    return static_cast<uint32_t>(value >> 32);
}

uint32_t slotOf(uint64_t value) {
    return static_cast<uint32_t>(value) - 1;
}

uint64_t bitOf(std::size_t index) {
    return uint64_t{1} << index;
}

// Microseconds of the machine's monotonic clock, the same in every process, modulo 2^32.
uint32_t nowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1'000'000U +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000U);
}

uint64_t batchOf(uint32_t slot, uint32_t endUs) {
    return (static_cast<uint64_t>(slot + 1) << 32) | endUs;
}

}  // namespace

bool spinBriefly(bool (*done)(const void*), const void* context) {
    if (!spareCore()) {
        return done(context);
    }
    const auto end = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (;;) {
        for (int look = 0; look < 64; ++look) {
            if (done(context)) {
                return true;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
    }
}

int FairQueue::join(uint32_t slot, uint32_t& ticket) {
    do {
        ticket = shared_.nextTicket.fetch_add(1) + 1;
    } while (ticket == 0);
    const uint64_t value = (static_cast<uint64_t>(ticket) << 32) | (slot + 1);
    for (std::size_t index = 0; index < kQueueEntries; ++index) {
        uint64_t free = 0;
        if (shared_.entries[index].compare_exchange_strong(free, value)) {
            shared_.occupied.fetch_or(bitOf(index));
            return static_cast<int>(index);
        }
    }
    return kNoEntry;
}

void FairQueue::leave(int entry) {
    // The hint first: a leaver killed between the two leaves an entry that the next look
    // finds dead, never a hint that keeps every later wait off the fast way.
    if (entry != kNoEntry) {
        shared_.occupied.fetch_and(~bitOf(static_cast<std::size_t>(entry)));
        shared_.entries[entry].store(0);
    }
    announceChange();
}

void FairQueue::clearHint(std::size_t index) {
    // A joiner may have taken the entry between our removal and this: its bit stays.
    shared_.occupied.fetch_and(~bitOf(index));
    if (shared_.entries[index].load() != 0) {
        shared_.occupied.fetch_or(bitOf(index));
    }
}

bool FairQueue::alive(std::size_t index, uint64_t value) {
    const uint32_t slot = slotOf(value);
    // The kernel's word (our own slot counts as held); a value that names no slot is nobody's.
    if (object_.slotHeld(slot)) {
        return true;
    }
    if (shared_.entries[index].compare_exchange_strong(value, 0)) {
        clearHint(index);
        announceChange();
    }
    return false;
}

bool FairQueue::first(int own, uint32_t ticket) {
    for (std::size_t index = 0; index < kQueueEntries; ++index) {
        const uint64_t value = shared_.entries[index].load();
        if (static_cast<int>(index) == own || value == 0 || !earlier(ticketOf(value), ticket)) {
            continue;
        }
        if (alive(index, value)) {
            return false;
        }
    }
    return true;
}

bool FairQueue::anyoneWaiting() {
    if (emptyHint()) {
        return false;
    }
    bool found = false;
    for (std::size_t index = 0; index < kQueueEntries; ++index) {
        const uint64_t value = shared_.entries[index].load();
        if (value != 0 && alive(index, value)) {
            found = true;
        }
    }
    return found;
}

uint32_t FairQueue::waiters() const {
    uint32_t count = 0;
    for (const auto& entry : shared_.entries) {
        const uint64_t value = entry.load();
        if (value != 0 && object_.slotHeld(slotOf(value))) {
            ++count;
        }
    }
    return count;
}

void FairQueue::forgetSlot(uint32_t slot) {
    for (std::size_t index = 0; index < kQueueEntries; ++index) {
        uint64_t value = shared_.entries[index].load();
        if (value != 0 && slotOf(value) == slot &&
            shared_.entries[index].compare_exchange_strong(value, 0)) {
            clearHint(index);
        }
    }
}

void FairQueue::beginBatch(uint32_t slot) {
    uint32_t leftUs = 0;
    if (batchFor(slot, leftUs) == Batch::Own) {
        takenInBatch();
        return;
    }
    shared_.batchTakes.store(1, std::memory_order_relaxed);
    shared_.batch.store(batchOf(slot, nowUs()));
}

void FairQueue::endBatch(uint32_t slot) {
    uint64_t value = shared_.batch.load();
    if (value >> 32 == slot + 1) {
        (void)shared_.batch.compare_exchange_strong(value, 0);
    }
}

namespace {

// How long the batch of `value` has run; negative when it names a later start (not ours).
int32_t elapsedUs(uint64_t value) {
    return static_cast<int32_t>(nowUs() - static_cast<uint32_t>(value));
}

// Whether a batch that has run `elapsed` and made `takes` goes on.
bool batchRuns(int32_t elapsed, uint32_t takes) {
    if (elapsed < 0 || static_cast<uint32_t>(elapsed) >= kLongestBatchMicroseconds) {
        return false;
    }
    return static_cast<uint32_t>(elapsed) < kBatchMicroseconds || takes < kBatchTakes;
}

}  // namespace

bool FairQueue::endBatchIfDone(uint32_t slot) {
    uint64_t value = shared_.batch.load();
    if (value == 0 || value >> 32 != slot + 1 ||
        batchRuns(elapsedUs(value), shared_.batchTakes.load(std::memory_order_relaxed))) {
        return false;
    }
    return shared_.batch.compare_exchange_strong(value, 0);
}

FairQueue::Batch FairQueue::batchFor(uint32_t slot, uint32_t& leftUs) {
    const uint64_t value = shared_.batch.load();
    if (value == 0) {
        return Batch::None;
    }
    // Read as a signed difference, so that the clock's wrap-around does not matter; a value
    // that claims to have begun later than now or longer ago than a batch lasts is not one of
    // ours.
    const int32_t elapsed = elapsedUs(value);
    const uint32_t takes = shared_.batchTakes.load(std::memory_order_relaxed);
    if (!batchRuns(elapsed, takes)) {
        return Batch::None;
    }
    const auto owner = static_cast<uint32_t>(value >> 32) - 1;
    if (owner == slot) {
        return Batch::Own;
    }
    // An owner that died keeps nobody waiting.
    if (!object_.slotHeld(owner)) {
        return Batch::None;
    }
    // With its takes made it runs to its shortest time (which it has not reached, or it would
    // be over), else to its longest at most.
    leftUs = (takes < kBatchTakes ? kLongestBatchMicroseconds : kBatchMicroseconds) -
             static_cast<uint32_t>(elapsed);
    return Batch::Others;
}

void FairQueue::announce(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleepers) {
    word.fetch_add(1);
    if (sleepers.load() != 0) {
        // Shared between processes: no FUTEX_PRIVATE_FLAG.
        (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT32_MAX, nullptr,
                      nullptr, 0);
    }
}

void FairQueue::sleepOn(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleepers, uint32_t seen,
                        uint64_t timeoutUs) {
    struct Look {
        const std::atomic<uint32_t>* word;
        uint32_t seen;
    } look{&word, seen};
    if (spinBriefly(
            [](const void* context) {
                const auto* l = static_cast<const Look*>(context);
                return l->word->load() != l->seen;
            },
            &look)) {
        return;
    }
    timespec relative{static_cast<time_t>(timeoutUs / 1'000'000),
                      static_cast<long>(timeoutUs % 1'000'000) * 1000L};
    sleepers.fetch_add(1);
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, seen, &relative,
                  nullptr, 0);
    sleepers.fetch_sub(1);
}

}  // namespace tarvek::platform
