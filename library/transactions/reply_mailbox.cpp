// The replies that readers of one process keep for each other.
#include "library/transactions/reply_mailbox.h"

#include <algorithm>

namespace tarvek {

void ReplyMailbox::beginWaiting(uint16_t classId) {
    std::lock_guard guard(mutex_);
    ++waiting_[classId];
}

void ReplyMailbox::endWaiting(uint16_t classId) {
    std::lock_guard guard(mutex_);
    const auto found = waiting_.find(classId);
    if (found == waiting_.end()) {
        return;
    }
    if (--found->second == 0) {
        waiting_.erase(found);
        // Nobody waits for them any more: dropped now, as they would have been when met.
        std::erase_if(kept_, [&](const Kept& kept) {
            if (kept.classId != classId) {
                return false;
            }
            keptBytes_ -= kept.packet.size();
            return true;
        });
    }
}

bool ReplyMailbox::keepIfAwaited(uint16_t classId, std::span<const uint8_t> packet) {
    std::lock_guard guard(mutex_);
    if (!waiting_.contains(classId) || keptBytes_ + packet.size() > kCapacityBytes) {
        return false;
    }
    kept_.push_back(Kept{classId, std::vector<uint8_t>(packet.begin(), packet.end())});
    keptBytes_ += packet.size();
    return true;
}

std::optional<std::vector<uint8_t>> ReplyMailbox::take(uint16_t classId) {
    std::lock_guard guard(mutex_);
    const auto found = std::find_if(kept_.begin(), kept_.end(),
                                    [&](const Kept& kept) { return kept.classId == classId; });
    if (found == kept_.end()) {
        return std::nullopt;
    }
    std::vector<uint8_t> packet = std::move(found->packet);
    keptBytes_ -= packet.size();
    kept_.erase(found);
    return packet;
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
