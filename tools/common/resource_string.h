// The module and box resource strings that the store holds and the programs show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvek::tools {

// "USB::0x%.4X::0x%.4X::%.6ld": upper-case hexadecimal ids of at least four digits, the
// number as a signed decimal of at least six digits (a minus sign comes before the digits).
std::string formatResourceString(int32_t vendorId, int32_t productId, int32_t number);

// The three numbers of a resource string, read as the library reads it when opening a session:
// "USB::" at the start, hexadecimal vendor and product ids (0x optional, either letter case),
// a decimal serial number read as unsigned 32-bit; whatever follows is ignored.
struct ResourceId {
    int32_t vendorId = 0;
    int32_t productId = 0;
    int32_t serialNumber = 0;
    bool operator==(const ResourceId&) const = default;
};
std::optional<ResourceId> parseResourceString(std::string_view text);

// The library takes any text holding "USB::" as a resource string, never as a logical name.
bool looksLikeResourceString(std::string_view text);

}  // namespace tarvek::tools
