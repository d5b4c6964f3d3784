// Bulk IN packet handling. Every length here comes from the instrument and is checked against
// what actually arrived and against the buffer before a byte is moved.
#include "library/transactions/bulk_reassembly.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace tarvek {
namespace {

constexpr std::size_t kLengthOffset = 0;
constexpr std::size_t kClassOffset = 2;
constexpr std::size_t kContinuationOffset = 4;
constexpr std::size_t kFlagsOffset = 6;
constexpr uint16_t kMorePacketsFlag = 0x0001;
// A gathered packet carries at least one data byte after its header.
constexpr std::size_t kSmallestGatheredPacket = kGatherHeaderSize + 1;
constexpr uint16_t kRawClassWord = 0xFFFF;

// A caller may pass a null buffer with size 0; memcpy must not see it even for 0 bytes.
void copyOut(uint8_t* destination, const uint8_t* source, std::size_t count) {
    if (count > 0) {
        std::memcpy(destination, source, count);
    }
}

// Reassembly buffers of finished reads, kept for the next ones: a 64 KiB block allocated and
// freed on every read makes the heap grow and shrink around it each time, which costs far more
// than the read itself. A few buffers serve the reads that run at the same moment.
class SpareBuffers {
  public:
    static constexpr std::size_t kKept = 4;

    // A child forked while another thread of the parent held the lock would find it held for
    // ever: fork waits until nobody holds it, and both sides let it go afterwards.
    SpareBuffers() {
        (void)pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                             [] { instance().mutex_.unlock(); });
    }

    static SpareBuffers& instance() {
        static SpareBuffers spares;
        return spares;
    }

    std::unique_ptr<uint8_t[]> take() {
        {
            std::lock_guard guard(mutex_);
            if (!spares_.empty()) {
                std::unique_ptr<uint8_t[]> buffer = std::move(spares_.back());
                spares_.pop_back();
                return buffer;
            }
        }
        return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kReassemblySize]);
    }

    void giveBack(std::unique_ptr<uint8_t[]> buffer) {
        std::lock_guard guard(mutex_);
        if (buffer && spares_.size() < kKept) {
            spares_.push_back(std::move(buffer));
        }
    }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<uint8_t[]>> spares_;
};

}  // namespace

std::unique_ptr<BulkReassembly> BulkReassembly::create(int32_t classId) {
    std::unique_ptr<uint8_t[]> buffer = SpareBuffers::instance().take();
    if (buffer == nullptr) {
        return nullptr;
    }
    // A reply's bytes are only ever read where a transfer of this read wrote them; the header
    // words are the exception (the class word decides the first attempt's mode), so they start
    // as zero, as in a cleared buffer.
    std::memset(buffer.get(), 0, kGatherHeaderSize);
    return std::unique_ptr<BulkReassembly>(new BulkReassembly(classId, std::move(buffer)));
}

BulkReassembly::BulkReassembly(int32_t classId, std::unique_ptr<uint8_t[]> buffer)
    : classId_(classId), buffer_(std::move(buffer)) {}

BulkReassembly::~BulkReassembly() {
    SpareBuffers::instance().giveBack(std::move(buffer_));
}

uint16_t BulkReassembly::wordAt(std::size_t offset) const {
    return static_cast<uint16_t>(buffer_[offset] | (buffer_[offset + 1] << 8));
}

// The 16-bit class word is compared with the caller's full 32-bit class: a class outside
// 0..65535 matches no packet rather than the one its low bits name.
bool BulkReassembly::requestedClass(uint16_t classWord) const {
    return static_cast<int32_t>(classWord) == classId_;
}

bool BulkReassembly::gathersNextAttempt(uint16_t readMode) const {
    return readMode == 1 && wordAt(kClassOffset) != kRawClassWord;
}

std::span<uint8_t> BulkReassembly::singleTarget() {
    return {buffer_.get(), kBulkReadSize};
}

void BulkReassembly::acceptSingle(std::size_t received) {
    received_ = std::min(received, kBulkReadSize);
    declared_ = wordAt(kLengthOffset);
    dataOffset_ = kSingleHeaderSize;
    held_ = received_;
}

void BulkReassembly::beginGather() {
    received_ = 0;
    declared_ = 0;
    dataOffset_ = kGatherHeaderSize;
    held_ = 0;
    gathered_ = false;
}

// Once a reply has data, a further packet is read 8 bytes early, over the end of what is
// held, so that dropping its header is a copy of 8 saved bytes back instead of moving the
// whole packet down; the read asks for the same number of bytes as at the write position.
std::size_t BulkReassembly::gatherOffset() const {
    return gathered_ && held_ >= kGatherHeaderSize ? held_ - kGatherHeaderSize : held_;
}

std::span<uint8_t> BulkReassembly::gatherTarget() {
    const std::size_t room = kReassemblySize - held_;
    const std::size_t offset = gatherOffset();
    if (offset != held_) {
        std::memcpy(overlapped_.data(), buffer_.get() + offset, kGatherHeaderSize);
    }
    return {buffer_.get() + offset, std::min(kBulkReadSize, room)};
}

// Puts back the held bytes that a packet read early covered with its header.
void BulkReassembly::restoreOverlapped() {
    const std::size_t offset = gatherOffset();
    if (offset != held_) {
        std::memcpy(buffer_.get() + offset, overlapped_.data(), kGatherHeaderSize);
    }
}

BulkReassembly::GatherStep BulkReassembly::acceptGathered(std::size_t received) {
    const std::size_t room = kReassemblySize - held_;
    const std::size_t count = std::min(received, std::min(kBulkReadSize, room));
    // The packet as read; the held bytes it covered are saved in overlapped_.
    const std::size_t at = gatherOffset();
    std::array<uint8_t, kGatherHeaderSize> header{};
    std::memcpy(header.data(), buffer_.get() + at, std::min(count, kGatherHeaderSize));
    const auto word = [&header](std::size_t offset) {
        return static_cast<uint16_t>(header[offset] | (header[offset + 1] << 8));
    };
    const bool keepWhole = count > kGatherHeaderSize && requestedClass(word(kClassOffset)) &&
                           word(kContinuationOffset) == 0;
    if (keepWhole && at != held_) {
        // A first packet in the middle of a reply stays whole at the write position.
        std::memmove(buffer_.get() + held_, buffer_.get() + at, count);
    }
    restoreOverlapped();
    if (count == 0) {
        return GatherStep::Empty;
    }
    if (count < kGatherHeaderSize) {
        return GatherStep::Failed;
    }
    if (!requestedClass(word(kClassOffset))) {
        return GatherStep::Continue;  // the next read overwrites it
    }
    const uint16_t flags = word(kFlagsOffset);
    if (count > kGatherHeaderSize) {
        const int64_t lengthField = word(kLengthOffset);
        const auto dataCount = static_cast<int64_t>(count - kGatherHeaderSize);
        if (!gathered_) {
            received_ = count - kSingleHeaderSize;
            declared_ = lengthField - static_cast<int64_t>(kSingleHeaderSize);
        } else {
            received_ += static_cast<std::size_t>(dataCount);
            declared_ += lengthField - static_cast<int64_t>(kGatherHeaderSize);
        }
        if (keepWhole) {
            held_ += count;
        } else if (at != held_) {
            held_ += count - kGatherHeaderSize;  // its data already follows what is held
        } else {
            std::memmove(buffer_.get() + held_, buffer_.get() + held_ + kGatherHeaderSize,
                         count - kGatherHeaderSize);
            held_ += count - kGatherHeaderSize;
        }
        gathered_ = true;
    }
    if ((flags & kMorePacketsFlag) == 0 || received_ >= kReassemblySize ||
        kReassemblySize - held_ < kSmallestGatheredPacket) {
        return GatherStep::Done;
    }
    return GatherStep::Continue;
}

bool BulkReassembly::replyComplete() const {
    if (classId_ == kRawClass) {
        return received_ > 0;
    }
    return requestedClass(wordAt(kClassOffset)) && declared_ != 0;
}

ZtStatus BulkReassembly::deliver(uint8_t* buffer, int32_t size) const {
    const auto room = static_cast<std::size_t>(std::max(size, 0));
    if (classId_ == kRawClass) {
        // Gathered raw packets count their first header's bytes twice when that packet lost
        // its header: never copy more than the buffer holds.
        if (received_ > held_) {
            return ZT_ERROR_RAW_READ_PROTOCOL;
        }
        copyOut(buffer, buffer_.get(), std::min(received_, room));
        return received_ > room ? ZT_ERROR_USER_BUFFER : static_cast<ZtStatus>(received_);
    }
    // A declared length below the header leaves no sound payload length; one beyond what
    // arrived, or beyond what the buffer holds, would copy bytes the instrument never sent.
    if (declared_ > static_cast<int64_t>(received_) ||
        declared_ < static_cast<int64_t>(kSingleHeaderSize)) {
        return ZT_ERROR_RAW_READ_PROTOCOL;
    }
    const std::size_t payload = static_cast<uint16_t>(declared_ - 4);
    if (dataOffset_ + payload > held_) {
        return ZT_ERROR_RAW_READ_PROTOCOL;
    }
    copyOut(buffer, buffer_.get() + dataOffset_, std::min(payload, room));
    return payload > room ? ZT_ERROR_USER_BUFFER : static_cast<ZtStatus>(payload);
}

}  // namespace tarvek
