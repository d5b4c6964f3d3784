// Reading a fuzzer's input front to back as the fields of a target's own format. Fields past
// the end read as zero and texts as empty, so every byte string is some valid input and the
// seed files stay easy to write by hand.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace tarvek::fuzz {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, std::size_t size) : bytes_(data, size) {}

    bool empty() const { return bytes_.empty(); }
    std::size_t left() const { return bytes_.size(); }

    uint8_t u8() {
        if (bytes_.empty()) {
            return 0;
        }
        const uint8_t value = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return value;
    }

    uint16_t u16() {
        const uint8_t low = u8();
        return static_cast<uint16_t>(low | (u8() << 8));
    }

    uint32_t u32() {
        const uint16_t low = u16();
        return static_cast<uint32_t>(low) | (static_cast<uint32_t>(u16()) << 16);
    }

    // Up to `count` bytes; fewer at the end of the input.
    std::span<const uint8_t> bytes(std::size_t count) {
        const std::span<const uint8_t> taken = bytes_.first(std::min(count, bytes_.size()));
        bytes_ = bytes_.subspan(taken.size());
        return taken;
    }

    // A text of a length given by one leading byte.
    std::string shortText() {
        const std::span<const uint8_t> taken = bytes(u8());
        return {taken.begin(), taken.end()};
    }

    std::span<const uint8_t> rest() { return bytes(bytes_.size()); }

    std::string restText() {
        const std::span<const uint8_t> taken = rest();
        return {taken.begin(), taken.end()};
    }

  private:
    std::span<const uint8_t> bytes_;
};

// A broken invariant: print what broke and abort, so that libFuzzer saves the input.
[[noreturn]] inline void invariantBroken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

}  // namespace tarvek::fuzz

// Unlike assert, stays on in every build type: the check is the point of the target.
#define FUZZ_CHECK(condition)                                                \
    do {                                                                     \
        if (!(condition)) {                                                  \
            ::tarvek::fuzz::invariantBroken(#condition, __FILE__, __LINE__); \
        }                                                                    \
    } while (false)
