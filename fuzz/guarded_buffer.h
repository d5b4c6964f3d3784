// A caller's output buffer with guard bytes behind it, every byte preset to a known filler, so
// that a target can tell exactly which bytes a call wrote.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvek::fuzz {

class GuardedBuffer {
  public:
    static constexpr std::size_t kGuardSize = 64;
    static constexpr uint8_t kFiller = 0xA5;

    explicit GuardedBuffer(std::size_t size) : size_(size), bytes_(size + kGuardSize, kFiller) {}

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }

    // No byte behind the caller's size was written.
    bool guardIntact() const { return untouchedFrom(size_); }

    // No byte from `offset` on (guard included) was written. A written byte that happens to
    // equal the filler goes unseen; the fuzzer finds the same fault with other bytes.
    bool untouchedFrom(std::size_t offset) const {
        const auto from = static_cast<std::ptrdiff_t>(std::min(offset, bytes_.size()));
        return std::all_of(bytes_.begin() + from, bytes_.end(),
                           [](uint8_t b) { return b == kFiller; });
    }

  private:
    std::size_t size_;
    std::vector<uint8_t> bytes_;
};

}  // namespace tarvek::fuzz
