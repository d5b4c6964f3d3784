// Resource strings. The parse is formatted input itself, so that every detail of its rules
// (signs, 0x prefixes, white space) is the one users know from C.
#include "platform/resource_string.h"

#include <cstdio>
#include <cstring>

namespace tarvek {

bool isResourceString(const char* text) {
    return std::strstr(text, "USB::") != nullptr;
}

std::optional<ResourceIds> parseResourceString(const char* text) {
    unsigned vendor = 0;
    unsigned product = 0;
    unsigned serial = 0;
    if (std::sscanf(text, "USB::%x::%x::%u", &vendor, &product, &serial) != 3) {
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
