// Resource strings. The parse is formatted input itself, so that every detail of its rules
// (signs, 0x prefixes, white space) is the one users know from C.
#include "platform/resource_string.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvek {
namespace {

constexpr long long kLargestUnsigned32 = 0xFFFFFFFFLL;
constexpr long long kSmallestSigned32 = -0x80000000LL;

// Formatted input wraps a number that does not fit its 32 bits ("0x100000021" reads as 0x21)
// and would open another instrument: each number is read again here to see that it fits. Ids
// are unsigned; a serial number may carry a minus sign, as the canonical form of a negative
// one does.
bool fits(const char* text, int from, int to, int base, long long smallest) {
    const std::string digits(text + from, text + to);
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, base);
    return errno == 0 && value >= smallest && value <= kLargestUnsigned32;
}

}  // namespace

bool isResourceString(const char* text) {
    return std::strstr(text, "USB::") != nullptr;
}

std::optional<ResourceIds> parseResourceString(const char* text) {
    unsigned vendor = 0;
    unsigned product = 0;
    unsigned serial = 0;
    int at[6] = {};
    if (std::sscanf(text, "USB::%n%x%n::%n%x%n::%n%u%n", &at[0], &vendor, &at[1], &at[2], &product,
                    &at[3], &at[4], &serial, &at[5]) != 3) {
        return std::nullopt;
    }
    if (!fits(text, at[0], at[1], 16, 0) || !fits(text, at[2], at[3], 16, 0) ||
        !fits(text, at[4], at[5], 10, kSmallestSigned32)) {
        return std::nullopt;
    }
    return ResourceIds{vendor, product, serial};
}

std::string canonicalResourceString(int32_t vendorId, int32_t productId, int32_t serialNumber) {
    char text[64];
    std::snprintf(text, sizeof text, "USB::0x%X::0x%X::%d", static_cast<unsigned>(vendorId),
                  static_cast<unsigned>(productId), serialNumber);
    return text;
}

}  // namespace tarvek
