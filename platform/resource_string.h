// Resource strings that name an instrument: "USB::vid::pid::serial". The library parses them
// when it opens a session; the programs over it read them back with the same rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvek {

struct ResourceIds {
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    uint32_t serialNumber = 0;
};

// A text that contains "USB::" anywhere is a resource string; anything else a logical name.
bool isResourceString(const char* text);

// Parses "USB::%x::%x::%u" with the rules of formatted input: white space before each number
// is skipped, the literals match exactly, what follows the serial number is ignored.
std::optional<ResourceIds> parseResourceString(const char* text);

// The canonical form of a session, "USB::0x%X::0x%X::%d".
std::string canonicalResourceString(int32_t vendorId, int32_t productId, int32_t serialNumber);

}  // namespace tarvek
