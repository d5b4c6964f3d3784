// The replies that readers of every program keep for each other, in one shared object per
// instrument. Every packet has a cell of its own (a reply of several packets has consecutive
// sequence numbers, its last packet marked), so that no cell names another and nothing but
// the cell's own fields must be trusted.
#include "library/transactions/reply_mailbox.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

namespace tarvek {

namespace {

constexpr uint32_t kMailboxLayout = 0x52500001;  // "RP", version 1

constexpr uint32_t kCellFree = 0;
constexpr uint32_t kCellWriting = 1;  // being filled: freed by the next holder after a death
constexpr uint32_t kCellKept = 2;
constexpr uint32_t kLastPacket = 1;  // the cell's flag: the last packet of its reply

uint64_t steadyNowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// The object's layout. Everything but `lock` and `kept` is read and written under the lock.
struct ReplyMailboxShared {
    struct ReaderRow {
        uint32_t slotPlus1;  // the program's presence slot + 1; 0: a free row
        uint16_t classId;
        uint16_t readers;          // reads of this program waiting for the class now
        uint64_t promisedUntilMs;  // a write of this program waits for the class until then
    };
    struct Cell {
        uint32_t state;
        uint16_t classId;
        uint16_t length;
        uint32_t sequence;  // in the order kept; the packets of one reply follow each other
        uint32_t flags;
    };
    std::atomic<uint32_t> lock;  // platform::OwnerLock
    std::atomic<uint32_t> kept;  // cells kept: a hint that lets a take skip the lock
    uint32_t nextSequence;
    uint32_t reserved;
    ReaderRow rows[ReplyMailbox::kReaderRows];
    Cell cells[ReplyMailbox::kPackets];
    uint8_t data[ReplyMailbox::kPackets][ReplyMailbox::kPacketBytes];
};

std::string ReplyMailbox::objectName(const std::string& mutexName) {
    return platform::sharedObjectName(kReplyMailboxObjectPrefix, mutexName);
}

std::unique_ptr<ReplyMailbox> ReplyMailbox::openOrCreate(const std::string& mutexName,
                                                         const platform::ObjectAccess& access) {
    auto object = platform::SharedMemoryObject::openOrCreate(
        objectName(mutexName), kMailboxLayout, sizeof(ReplyMailboxShared), access,
        [](void* data) { new (data) ReplyMailboxShared{}; });
    if (!object) {
        return nullptr;
    }
    return std::unique_ptr<ReplyMailbox>(new ReplyMailbox(std::move(object)));
}

ReplyMailbox::ReplyMailbox(std::unique_ptr<platform::SharedMemoryObject> object)
    : object_(std::move(object)),
      shared_(static_cast<ReplyMailboxShared*>(object_->data())),
      lock_(shared_->lock, *object_) {
    // A slot just taken (now, or in a child after a fork) waits for nothing yet: rows that
    // name it were left by a program that held it before and died.
    object_->onNewSlot([this](uint32_t slot) { forgetSlot(slot); });
}

ReplyMailbox::~ReplyMailbox() {
    object_->onNewSlot({});
    (void)object_->removeIfLastUser();
}

ReplyMailbox::Guard::Guard(ReplyMailbox& mailbox) : mailbox_(mailbox) {
    const platform::TakeOutcome taken = mailbox_.lock_.takeWithin(kLockWaitMs);
    held_ = taken != platform::TakeOutcome::Busy;
    if (taken == platform::TakeOutcome::Abandoned) {
        mailbox_.repair();
    }
}

ReplyMailbox::Guard::~Guard() {
    if (held_) {
        (void)mailbox_.lock_.release();
    }
}

void ReplyMailbox::forgetSlot(uint32_t slot) {
    const Guard guard(*this);
    if (!guard.held()) {
        return;
    }
    lock_.forgetSlot(slot);
    for (ReplyMailboxShared::ReaderRow& row : shared_->rows) {
        if (row.slotPlus1 == slot + 1) {
            row = {};
        }
    }
}

// A holder that died was at most filling cells: those were never kept.
void ReplyMailbox::repair() {
    uint32_t kept = 0;
    for (ReplyMailboxShared::Cell& cell : shared_->cells) {
        if (cell.state == kCellKept) {
            ++kept;
        } else {
            cell.state = kCellFree;
        }
    }
    shared_->kept.store(kept, std::memory_order_relaxed);
}

int ReplyMailbox::rowOf(uint32_t slot, uint16_t classId, bool make) {
    int freeRow = -1;
    for (std::size_t i = 0; i < kReaderRows; ++i) {
        const ReplyMailboxShared::ReaderRow& row = shared_->rows[i];
        if (row.slotPlus1 == slot + 1 && row.classId == classId) {
            return static_cast<int>(i);
        }
        if (freeRow < 0 && row.slotPlus1 == 0) {
            freeRow = static_cast<int>(i);
        }
    }
    if (!make || freeRow < 0) {
        return -1;
    }
    shared_->rows[freeRow] = {slot + 1, classId, 0, 0};
    return freeRow;
}

// A row of a program that ended, or a promise further ahead than a write can make, waits for
// nothing.
ReplyMailbox::Waits ReplyMailbox::waitsFor(uint16_t classId) {
    const uint64_t nowMs = steadyNowMs();
    Waits waits = Waits::Nobody;
    for (ReplyMailboxShared::ReaderRow& row : shared_->rows) {
        if (row.slotPlus1 == 0 || row.classId != classId) {
            continue;
        }
        if (!object_->slotHeld(row.slotPlus1 - 1)) {
            row = {};
            continue;
        }
        if (row.readers > 0) {
            return Waits::Reading;
        }
        if (row.promisedUntilMs > nowMs && row.promisedUntilMs - nowMs <= kLongestPromiseMs) {
            waits = Waits::Promised;
        }
    }
    return waits;
}

// Who waits for each class met in one look: a look at the rows asks the kernel about the
// programs, once per class.
class ReplyMailbox::ClassAnswers {
  public:
    explicit ClassAnswers(ReplyMailbox& mailbox) : mailbox_(mailbox) {}
    Waits of(uint16_t classId) {
        for (std::size_t at = 0; at < known_; ++at) {
            if (classes_[at] == classId) {
                return answers_[at];
            }
        }
        const Waits waits = mailbox_.waitsFor(classId);
        if (known_ < kPackets) {
            classes_[known_] = classId;
            answers_[known_++] = waits;
        }
        return waits;
    }

  private:
    ReplyMailbox& mailbox_;
    std::array<uint16_t, kPackets> classes_{};
    std::array<Waits, kPackets> answers_{};
    std::size_t known_ = 0;
};

void ReplyMailbox::dropUnawaited() {
    if (shared_->kept.load(std::memory_order_relaxed) == 0) {
        return;
    }
    ClassAnswers answers(*this);
    uint32_t kept = 0;
    for (ReplyMailboxShared::Cell& cell : shared_->cells) {
        if (cell.state != kCellKept) {
            continue;
        }
        if (cell.length > kPacketBytes || answers.of(cell.classId) == Waits::Nobody) {
            cell.state = kCellFree;
        } else {
            ++kept;
        }
    }
    shared_->kept.store(kept, std::memory_order_relaxed);
}

std::size_t ReplyMailbox::freeCells() const {
    std::size_t free = 0;
    for (const ReplyMailboxShared::Cell& cell : shared_->cells) {
        free += cell.state == kCellKept ? 0 : 1;
    }
    return free;
}

// Drops the oldest replies whose class only a write waits for until `needed` cells are free.
bool ReplyMailbox::evictPromised(std::size_t needed) {
    std::size_t free = freeCells();
    if (free >= needed) {
        return true;
    }
    ClassAnswers answers(*this);
    std::vector<std::pair<uint32_t, std::size_t>> promised;  // age, cell
    for (std::size_t i = 0; i < kPackets; ++i) {
        const ReplyMailboxShared::Cell& cell = shared_->cells[i];
        if (cell.state == kCellKept && answers.of(cell.classId) == Waits::Promised) {
            promised.emplace_back(shared_->nextSequence - cell.sequence, i);
        }
    }
    std::sort(promised.begin(), promised.end(), std::greater<>());
    for (const auto& [age, cell] : promised) {
        if (free >= needed) {
            break;
        }
        shared_->cells[cell].state = kCellFree;
        shared_->kept.fetch_sub(1, std::memory_order_relaxed);
        ++free;
    }
    return free >= needed;
}

void ReplyMailbox::beginWaiting(uint16_t classId) {
    const uint32_t slot = object_->presenceSlot();
    const Guard guard(*this);
    if (!guard.held() || slot == platform::kNoPresenceSlot) {
        return;
    }
    const int row = rowOf(slot, classId, true);
    if (row >= 0 && shared_->rows[row].readers < UINT16_MAX) {
        ++shared_->rows[row].readers;
    }
}

void ReplyMailbox::endWaiting(uint16_t classId) {
    const uint32_t slot = object_->presenceSlot();
    const Guard guard(*this);
    if (!guard.held() || slot == platform::kNoPresenceSlot) {
        return;
    }
    const int row = rowOf(slot, classId, false);
    if (row < 0) {
        return;
    }
    ReplyMailboxShared::ReaderRow& reader = shared_->rows[row];
    if (reader.readers > 0) {
        --reader.readers;
    }
    if (reader.readers == 0 && reader.promisedUntilMs == 0) {
        reader = {};
    }
    // Nobody waits for what was kept for it any more: dropped now, as it would have been when
    // met.
    if (reader.readers == 0) {
        dropUnawaited();
    }
}

void ReplyMailbox::promise(uint16_t classId, uint32_t forMs) {
    const uint32_t slot = object_->presenceSlot();
    const Guard guard(*this);
    if (!guard.held() || slot == platform::kNoPresenceSlot) {
        return;
    }
    const int row = rowOf(slot, classId, true);
    if (row >= 0) {
        shared_->rows[row].promisedUntilMs = steadyNowMs() + std::min(forMs, kLongestPromiseMs);
    }
}

bool ReplyMailbox::keepIfAwaited(uint16_t classId,
                                 std::span<const std::span<const uint8_t>> packets) {
    if (packets.empty() || packets.size() > kPackets ||
        std::any_of(packets.begin(), packets.end(),
                    [](std::span<const uint8_t> packet) { return packet.size() > kPacketBytes; })) {
        return false;
    }
    const Guard guard(*this);
    if (!guard.held() || waitsFor(classId) == Waits::Nobody) {
        return false;
    }
    if (freeCells() < packets.size()) {
        dropUnawaited();
    }
    if (freeCells() < packets.size() && !evictPromised(packets.size())) {
        return false;
    }
    // Filled first, marked kept together: a holder that dies meanwhile leaves no half reply.
    std::array<uint16_t, kPackets> used{};
    std::size_t cell = 0;
    for (std::size_t n = 0; n < packets.size(); ++n, ++cell) {
        while (shared_->cells[cell].state == kCellKept) {
            ++cell;
        }
        ReplyMailboxShared::Cell& into = shared_->cells[cell];
        into.state = kCellWriting;
        into.classId = classId;
        into.length = static_cast<uint16_t>(packets[n].size());
        into.sequence = shared_->nextSequence + static_cast<uint32_t>(n);
        into.flags = n + 1 == packets.size() ? kLastPacket : 0;
        std::memcpy(shared_->data[cell], packets[n].data(), packets[n].size());
        used[n] = static_cast<uint16_t>(cell);
    }
    for (std::size_t n = 0; n < packets.size(); ++n) {
        shared_->cells[used[n]].state = kCellKept;
    }
    shared_->nextSequence += static_cast<uint32_t>(packets.size());
    shared_->kept.fetch_add(static_cast<uint32_t>(packets.size()), std::memory_order_relaxed);
    return true;
}

bool ReplyMailbox::hasRoom(std::size_t packets) {
    if (shared_->kept.load(std::memory_order_relaxed) + packets <= kPackets) {
        return true;
    }
    const Guard guard(*this);
    if (!guard.held()) {
        return true;  // a stopped holder keeps nothing more anyway: read as without a mailbox
    }
    if (freeCells() < packets) {
        dropUnawaited();
    }
    return freeCells() >= packets || evictPromised(packets);
}

std::vector<std::vector<uint8_t>> ReplyMailbox::take(uint16_t classId, bool wholeReply) {
    std::vector<std::vector<uint8_t>> reply;
    if (shared_->kept.load(std::memory_order_relaxed) == 0) {
        return reply;
    }
    const Guard guard(*this);
    if (!guard.held()) {
        return reply;
    }
    int next = -1;
    for (std::size_t i = 0; i < kPackets; ++i) {
        const ReplyMailboxShared::Cell& cell = shared_->cells[i];
        if (cell.state == kCellKept && cell.classId == classId &&
            (next < 0 || static_cast<int32_t>(cell.sequence - shared_->cells[next].sequence) < 0)) {
            next = static_cast<int>(i);
        }
    }
    while (next >= 0) {
        ReplyMailboxShared::Cell& cell = shared_->cells[next];
        const std::size_t length = std::min<std::size_t>(cell.length, kPacketBytes);
        reply.emplace_back(shared_->data[next], shared_->data[next] + length);
        cell.state = kCellFree;
        shared_->kept.fetch_sub(1, std::memory_order_relaxed);
        if (!wholeReply || (cell.flags & kLastPacket) != 0 || reply.size() >= kPackets) {
            break;
        }
        const uint32_t following = cell.sequence + 1;
        next = -1;
        for (std::size_t i = 0; i < kPackets; ++i) {
            const ReplyMailboxShared::Cell& other = shared_->cells[i];
            if (other.state == kCellKept && other.classId == classId &&
                other.sequence == following) {
                next = static_cast<int>(i);
                break;
            }
        }
    }
    return reply;
}

std::size_t ReplyMailbox::keptPackets() {
    const Guard guard(*this);
    if (guard.held()) {
        dropUnawaited();
    }
    return shared_->kept.load(std::memory_order_relaxed);
}

AwaitedClass::AwaitedClass(ReplyMailbox* mailbox, uint16_t classId)
    : mailbox_(mailbox), classId_(classId) {
    if (mailbox_ != nullptr) {
        mailbox_->beginWaiting(classId_);
    }
}

AwaitedClass::~AwaitedClass() {
    if (mailbox_ != nullptr) {
        mailbox_->endWaiting(classId_);
    }
}

}  // namespace tarvek
