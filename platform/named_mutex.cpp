// Named mutexes as a lock word and a fair queue in a shared-memory object of their own. With
// nobody queued a wait is one compare-and-swap on the word; otherwise every waiter takes a
// ticket, and only the waiter with the oldest live ticket tries the word: it looks for a few
// microseconds, then sleeps on the futex word that every release bumps; the others sleep on
// the one that every change of the queue bumps. A releaser that waits again takes a new ticket
// behind those waiting.
//
// No sleep is longer than kRecheckMs: whether the holder or an older waiter died is asked of
// the kernel at each wake-up, since a death wakes nobody.
#include "platform/named_mutex.h"

#include <unistd.h>

#include "platform/mutex_segment.h"
#include "platform/process_id.h"

#include <algorithm>
#include <chrono>

namespace tarvek::platform {

namespace {

constexpr uint32_t kRecheckMs = 20;
// How often the first waiter of another process looks whether the process of the running
// batch has let the lock go before its batch's end.
constexpr uint32_t kBatchLookMicroseconds = 500;
constexpr uint32_t kUnlimited = 0xFFFFFFFF;

using Clock = std::chrono::steady_clock;

uint32_t remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

}  // namespace

std::string sharedMemoryName(const std::string& name) {
    return sharedObjectName(kMutexObjectPrefix, name);
}

std::unique_ptr<NamedMutex> NamedMutex::openOrCreate(const std::string& name,
                                                     const ObjectAccess& access) {
    auto object =
        SharedMemoryObject::openOrCreate(sharedMemoryName(name), kMutexLayout, sizeof(MutexSegment),
                                         access, [](void* data) { new (data) MutexSegment{}; });
    if (!object) {
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(name, std::move(object)));
}

NamedMutex::NamedMutex(std::string name, std::unique_ptr<SharedMemoryObject> object)
    : name_(std::move(name)),
      object_(std::move(object)),
      shared_(static_cast<MutexSegment*>(object_->data())),
      lock_(shared_->word, *object_),
      queue_(shared_->queue, *object_) {
    // A slot just taken (now, or in a child after a fork) owns nothing yet: whatever names it
    // was left by a process that held it before and died.
    object_->onNewSlot([this](uint32_t slot) {
        lock_.forgetSlot(slot);
        queue_.forgetSlot(slot);
    });
}

NamedMutex::~NamedMutex() {
    // A thread of this process still holds it or waits in its queue (the process is ending
    // while another of its threads is inside the library): the slot must stay ours until the
    // process ends, or the mutex would read as free under that thread.
    if (users_.load() != 0) {
        object_->onNewSlot({});
        object_->keepUntilExit();
        (void)object_.release();
        return;
    }
    object_->onNewSlot({});
    // An owner that died holding it must still be reported to the next opener: keep it then.
    if (!lock_.abandoned()) {
        (void)object_->removeIfLastUser();
    }
}

WaitOutcome NamedMutex::wait(uint32_t timeoutMs) {
    users_.fetch_add(1);
    const WaitOutcome outcome = waitInOrder(timeoutMs);
    if (outcome == WaitOutcome::Gained || outcome == WaitOutcome::Abandoned) {
        shared_->ownerPid.store(currentProcessId(), std::memory_order_relaxed);
    } else {
        users_.fetch_sub(1);
    }
    return outcome;
}

namespace {

WaitOutcome outcomeOf(TakeOutcome taken) {
    return taken == TakeOutcome::Abandoned ? WaitOutcome::Abandoned : WaitOutcome::Gained;
}

}  // namespace

bool NamedMutex::takeInBatch(uint32_t slot, WaitOutcome& outcome) {
    uint32_t leftUs = 0;
    if (queue_.batchFor(slot, leftUs) != FairQueue::Batch::Own) {
        return false;
    }
    // Another thread of this process may hold it for one more transaction of the batch.
    TakeOutcome taken = lock_.tryTake();
    if (taken == TakeOutcome::Busy) {
        (void)spinBriefly(
            [](const void* lock) { return !static_cast<const OwnerLock*>(lock)->heldNow(); },
            &lock_);
        taken = lock_.tryTake();
    }
    if (taken == TakeOutcome::Busy) {
        return false;
    }
    queue_.takenInBatch();
    outcome = outcomeOf(taken);
    return true;
}

bool NamedMutex::leftByBatchOwner() {
    // The batch's process may be done before its time is: a lock that stays free for a few
    // looks is nobody's.
    if (lock_.heldNow()) {
        return false;
    }
    (void)spinBriefly(
        [](const void* lock) { return static_cast<const OwnerLock*>(lock)->heldNow(); }, &lock_);
    return !lock_.heldNow();
}

WaitOutcome NamedMutex::waitInOrder(uint32_t timeoutMs) {
    const uint32_t slot = object_->presenceSlot();
    if (slot == kNoPresenceSlot) {
        return WaitOutcome::Failed;
    }
    WaitOutcome outcome = WaitOutcome::TimedOut;
    if (queue_.emptyHint()) {
        const TakeOutcome taken = lock_.tryTake();
        if (taken != TakeOutcome::Busy) {
            return outcomeOf(taken);
        }
    } else if (takeInBatch(slot, outcome)) {
        return outcome;
    }
    const bool unlimited = timeoutMs == kUnlimited;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t ticket = 0;
    const int entry = queue_.join(slot, ticket);
    for (;;) {
        const uint32_t seen = queue_.changes();
        const uint32_t seenRelease = queue_.releases();
        const uint32_t left = unlimited ? kUnlimited : remainingMs(deadline);
        const bool first = entry == FairQueue::kNoEntry || queue_.first(entry, ticket);
        uint32_t batchLeftUs = 0;
        const FairQueue::Batch batch = queue_.batchFor(slot, batchLeftUs);
        const bool yielding = first && batch == FairQueue::Batch::Others;
        const bool mayTake = batch == FairQueue::Batch::Own || (first && !yielding) ||
                             (yielding && leftByBatchOwner());
        if (mayTake) {
            TakeOutcome taken = lock_.tryTake();
            if (taken == TakeOutcome::Busy) {
                (void)spinBriefly(
                    [](const void* lock) {
                        return !static_cast<const OwnerLock*>(lock)->heldNow();
                    },
                    &lock_);
                taken = lock_.tryTake();
            }
            if (taken != TakeOutcome::Busy) {
                outcome = outcomeOf(taken);
                queue_.beginBatch(slot);
                break;
            }
            if (lock_.freeIfOwnerDead()) {
                continue;  // the holder died: take it at once, as abandoned
            }
        }
        if (left == 0) {
            break;
        }
        if (yielding) {
            // The first waiter sleeps until the batch's end, which the batch's process rings
            // when it ends it before its time (by its count of takes, or by giving way); it
            // looks now and then whether that process is done early and left the lock free.
            const uint64_t napUs = std::min<uint64_t>(std::min(batchLeftUs, kBatchLookMicroseconds),
                                                      uint64_t{left} * 1000);
            queue_.sleepUntilChangedUs(seen, napUs);
        } else if (mayTake) {
            queue_.sleepUntilReleased(seenRelease, std::min(left, kRecheckMs));
        } else {
            queue_.sleepUntilChanged(seen, std::min(left, kRecheckMs));
        }
    }
    queue_.leave(entry);
    return outcome;
}

void NamedMutex::handOver() {
    queue_.endBatch(object_->presenceSlot());
    letGo(true);
}

void NamedMutex::release() {
    // With nobody queued no batch matters; otherwise a batch done by its count ends here, and
    // the first waiter of another process, asleep until its longest time, goes at once.
    letGo(!queue_.emptyHint() && queue_.endBatchIfDone(object_->presenceSlot()));
}

void NamedMutex::letGo(bool batchEnded) {
    shared_->ownerPid.store(0, std::memory_order_relaxed);
    (void)lock_.release();
    if (batchEnded) {
        queue_.announceChange();
    }
    queue_.announceRelease();
    users_.fetch_sub(1);
}

bool NamedMutex::othersWaiting() const {
    return queue_.anyoneWaiting();
}

bool NamedMutex::held() const {
    // An owner that died holding it is no owner: the next waiter gets it at once.
    return lock_.heldByLiveOwner();
}

uint32_t NamedMutex::rings() const {
    return queue_.changes();
}

void NamedMutex::ring() {
    queue_.announceChange();
}

void NamedMutex::awaitRing(uint32_t seen, std::chrono::microseconds timeout) {
    queue_.sleepUntilChangedUs(seen, static_cast<uint64_t>(std::max<int64_t>(timeout.count(), 0)));
}

}  // namespace tarvek::platform
