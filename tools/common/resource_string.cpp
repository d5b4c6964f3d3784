// Formats resource strings exactly as the store holds them, since the table ties a stored name
// to a connected module by comparing these texts byte for byte.
#include "tools/common/resource_string.h"

#include <cstdio>

namespace tarvek::tools {

std::string formatResourceString(int32_t vendorId, int32_t productId, int32_t number) {
    // Longest text: "USB::0x" + 8 + "::0x" + 8 + "::" + 11 + zero.
    char text[48];
    std::snprintf(text, sizeof text, "USB::0x%.4X::0x%.4X::%.6ld", static_cast<uint32_t>(vendorId),
                  static_cast<uint32_t>(productId), static_cast<long>(number));
    return text;
}

std::optional<ResourceId> parseResourceString(std::string_view text) {
    // sscanf needs a terminated text, and the library parses with exactly this pattern.
    const std::string terminated(text.substr(0, text.find('\0')));
    unsigned vendorId = 0;
    unsigned productId = 0;
    unsigned serialNumber = 0;
    if (std::sscanf(terminated.c_str(), "USB::%x::%x::%u", &vendorId, &productId, &serialNumber) !=
        3) {
        return std::nullopt;
    }
    return ResourceId{static_cast<int32_t>(vendorId), static_cast<int32_t>(productId),
                      static_cast<int32_t>(serialNumber)};
}

bool looksLikeResourceString(std::string_view text) {
    return text.find("USB::") != std::string_view::npos;
}

}  // namespace tarvek::tools
