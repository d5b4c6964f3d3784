// Resource strings in the store's form, and read back with the library's own parser. The store's
// form is exact to the byte, since the table ties a stored name to a connected module by text.
#include "tools/common/resource_string.h"

#include "platform/resource_string.h"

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
    // The library's parser needs a terminated text and ends it at a zero byte anyway.
    const std::string terminated(text.substr(0, text.find('\0')));
    const auto ids = tarvek::parseResourceString(terminated.c_str());
    if (!ids) {
        return std::nullopt;
    }
    return ResourceId{static_cast<int32_t>(ids->vendorId), static_cast<int32_t>(ids->productId),
                      static_cast<int32_t>(ids->serialNumber)};
}

bool looksLikeResourceString(std::string_view text) {
    const std::string terminated(text.substr(0, text.find('\0')));
    return tarvek::isResourceString(terminated.c_str());
}

}  // namespace tarvek::tools
