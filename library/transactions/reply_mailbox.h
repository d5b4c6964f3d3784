// Bulk replies of one device that a reader of this process met while it waited for another
// class: kept for the reader of this process that waits for their class, instead of dropped.
// One per connected device, shared by its sessions, like the access mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tarvek {

class ReplyMailbox {
  public:
    // The most bytes kept at once: a reader that is owed more is still waiting on the pipe,
    // and what does not fit is dropped as a reply nobody waits for would be.
    static constexpr std::size_t kCapacityBytes = 1 << 20;

    // A read of `classId` begins or ends waiting.
    void beginWaiting(uint16_t classId);
    void endWaiting(uint16_t classId);

    // Keeps `packet`, a whole reply of `classId` met by another reader, when a reader waits for
    // that class and there is room; false when it is dropped.
    bool keepIfAwaited(uint16_t classId, std::span<const uint8_t> packet);

    // The oldest kept reply of `classId`, removed.
    std::optional<std::vector<uint8_t>> take(uint16_t classId);

  private:
    struct Kept {
        uint16_t classId;
        std::vector<uint8_t> packet;
    };
    std::mutex mutex_;
    std::map<uint16_t, uint32_t> waiting_;  // readers per class
    std::deque<Kept> kept_;                 // oldest first
    std::size_t keptBytes_ = 0;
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
