// Bulk replies of one instrument that a reader met while it waited for another class, kept for
// the readers that wait for their class, in whichever program of the machine they run: one
// shared-memory object per instrument (platform/shared_memory.h), opened by every program that
// has a session on it, like the instrument's access mutex.
//
// Who waits for a class is kept per program (per presence slot of the object): a read of the
// class that has begun, or a write of a request of the class, which makes its program a reader
// of that class for a while after it (the reply of a request may come before the read that
// asks for it). A program that ends, also by a kill, waits for nothing any more: the kernel
// frees its presence slot, and whatever was kept only for it is dropped at the next look.
//
// Nothing read from the object is trusted: every index and length is checked, every wait for
// its lock is bounded, and a holder of the lock that died leaves at most packets that were not
// marked kept yet, which the next holder frees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owner_lock.h"
#include "platform/shared_memory.h"

namespace tarvek {

// The object of an instrument is this prefix, then the name of its access mutex (with the bus
// file's prefix on a simulated bus). The version is part of the name: programs of another
// layout never meet ours.
inline constexpr std::string_view kReplyMailboxObjectPrefix = "tarvek-replies-v1-";

struct ReplyMailboxShared;  // the object's layout (reply_mailbox.cpp)

class ReplyMailbox {
  public:
    // One packet of a bulk reply as the pipe gave it: at most one bulk transfer.
    static constexpr std::size_t kPacketBytes = 4096;
    // The most packets kept at once for all programs together (1 MiB): each takes one cell.
    static constexpr std::size_t kPackets = 256;
    // Programs and classes waiting at once: one row per program and class.
    static constexpr std::size_t kReaderRows = 64;
    // The longest a write makes its program a reader of its class.
    static constexpr uint32_t kLongestPromiseMs = 10000;
    // The longest wait for the object's lock; a holder stopped longer makes a keep drop its
    // reply and a take find nothing, as without a mailbox.
    static constexpr uint32_t kLockWaitMs = 200;

    // Opens the mailbox of the instrument whose access mutex is `mutexName`, or creates it for
    // the users of `access`. Null when the object cannot be had (replies are then not kept).
    static std::unique_ptr<ReplyMailbox> openOrCreate(const std::string& mutexName,
                                                      const platform::ObjectAccess& access);
    // The shared-memory name of that object ("/tarvek-replies-v1-...").
    static std::string objectName(const std::string& mutexName);

    // The last user of the instrument on the machine removes the object.
    ~ReplyMailbox();
    ReplyMailbox(const ReplyMailbox&) = delete;
    ReplyMailbox& operator=(const ReplyMailbox&) = delete;

    // A read of `classId` in this program begins or ends waiting. When the last reader of a
    // class on the machine stops waiting, what was kept for it is dropped.
    void beginWaiting(uint16_t classId);
    void endWaiting(uint16_t classId);
    // This program wrote a request of `classId` now: it waits for the class for `forMs` (at
    // most kLongestPromiseMs; the steady clock, which every program of the machine shares), as
    // if a read had begun.
    void promise(uint16_t classId, uint32_t forMs);

    // Keeps `packets`, one whole reply of `classId` met by another reader, when a program
    // waits for that class. With no room, the oldest packets of classes that only a write
    // waits for are dropped first; the packets of a class that a read waits for never are.
    // False when the reply is dropped (nobody waits for it, or no room is left).
    bool keepIfAwaited(uint16_t classId, std::span<const std::span<const uint8_t>> packets);

    // Whether a reply of `packets` packets of any awaited class could be kept now: a reader
    // does not take a reply from the pipe that it might have to drop.
    bool hasRoom(std::size_t packets);

    // The oldest kept reply of `classId`, removed: its first packet, or with `wholeReply` every
    // packet of it in order. Empty when none is kept.
    std::vector<std::vector<uint8_t>> take(uint16_t classId, bool wholeReply);

    // Packets kept now, after dropping those that nobody living waits for.
    std::size_t keptPackets();

  private:
    explicit ReplyMailbox(std::unique_ptr<platform::SharedMemoryObject> object);

    // The object's lock, held for a few copies at most.
    class Guard {
      public:
        explicit Guard(ReplyMailbox& mailbox);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool held() const { return held_; }

      private:
        ReplyMailbox& mailbox_;
        bool held_ = false;
    };

    // Under the lock.
    enum class Waits { Nobody, Promised, Reading };
    class ClassAnswers;
    Waits waitsFor(uint16_t classId);
    int rowOf(uint32_t slot, uint16_t classId, bool make);
    void dropUnawaited();
    std::size_t freeCells() const;
    bool evictPromised(std::size_t needed);
    void forgetSlot(uint32_t slot);
    void repair();

    std::unique_ptr<platform::SharedMemoryObject> object_;
    ReplyMailboxShared* shared_;
    platform::OwnerLock lock_;
};

// Marks a read of one class as waiting for as long as it lives; nothing without a mailbox.
class AwaitedClass {
  public:
    AwaitedClass(ReplyMailbox* mailbox, uint16_t classId);
    ~AwaitedClass();
    AwaitedClass(const AwaitedClass&) = delete;
    AwaitedClass& operator=(const AwaitedClass&) = delete;

  private:
    ReplyMailbox* mailbox_;
    uint16_t classId_;
};

}  // namespace tarvek
