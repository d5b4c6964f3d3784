// Serial numbers and product texts from string descriptors.
#include "library/transport/string_descriptor.h"

#include <algorithm>
#include <limits>

namespace tarvek::transport {
namespace {

// bLength and bDescriptorType come before the UTF-16LE text.
constexpr std::size_t kHeaderSize = 2;

bool isSpace(uint16_t unit) {
    // White space as in the C locale: space plus tab, newline, vertical tab, form feed and
    // carriage return.
    return unit == ' ' || (unit >= '\t' && unit <= '\r');
}

bool isDigit(uint16_t unit) {
    return unit >= '0' && unit <= '9';
}

}  // namespace

int32_t serialNumberFromDescriptor(std::span<const uint8_t> received) {
    if (received.size() < kHeaderSize) {
        return 0;
    }
    // A length byte below 2 means no text. Otherwise the text is cut to what arrived and an odd
    // trailing byte is dropped. For example, bLength 9 with 12 bytes received gives 7 bytes, which
    // is 3 units.
    const std::size_t declared = received[0] < kHeaderSize ? 0 : received[0] - kHeaderSize;
    const std::size_t available = std::min(declared, received.size() - kHeaderSize);
    const std::size_t units = available / 2;
    auto unitAt = [&](std::size_t i) {
        return static_cast<uint16_t>(received[kHeaderSize + 2 * i] |
                                     (received[kHeaderSize + 2 * i + 1] << 8));
    };
    std::size_t i = 0;
    while (i < units && isSpace(unitAt(i))) {
        ++i;
    }
    bool negative = false;
    if (i < units && (unitAt(i) == '+' || unitAt(i) == '-')) {
        negative = unitAt(i) == '-';
        ++i;
    }
    // Accumulate as a negative number so that the lowest value fits.
    constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t kHighest = std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (; i < units && isDigit(unitAt(i)); ++i) {
        // Clamping at one below the lowest int32 keeps the int64 from overflowing on long digit
        // runs and marks the value as out of range. For example, "2147483648" reaches -2147483648,
        // which after negation is limited to 2147483647.
        value = std::max<int64_t>(value * 10 - (unitAt(i) - '0'), kLowest - 1);
    }
    if (negative) {
        return static_cast<int32_t>(std::max(value, kLowest));
    }
    return static_cast<int32_t>(std::min(-value, kHighest));
}

std::string lowBytesOfDescriptor(std::span<const uint8_t> received) {
    std::string text;
    // Starts past the header and steps two bytes at a time. With 5 bytes received, it takes bytes
    // 2 and 4.
    for (std::size_t i = kHeaderSize; i < received.size(); i += 2) {
        text += static_cast<char>(received[i]);
    }
    return text;
}

}  // namespace tarvek::transport
