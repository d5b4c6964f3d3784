// Formats resource strings exactly as the store holds them, since the table ties a stored name
// to a connected module by comparing these texts byte for byte.
#include "scanner/model/resource_string.h"

#include <cstdio>

namespace tarvek::scanner {

std::string formatResourceString(int32_t vendorId, int32_t productId, int32_t number) {
    // Longest text: "USB::0x" + 8 + "::0x" + 8 + "::" + 11 + zero.
    char text[48];
    std::snprintf(text, sizeof text, "USB::0x%.4X::0x%.4X::%.6ld", static_cast<uint32_t>(vendorId),
                  static_cast<uint32_t>(productId), static_cast<long>(number));
    return text;
}

}  // namespace tarvek::scanner
