// Numbers as people type them for ids, channels, classes and sizes: decimal or 0x-hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvek::tools {

// The whole text as a number from 0 to `max`; nothing otherwise (an empty text, a sign, a
// trailing character).
std::optional<uint32_t> parseNumber(std::string_view text, uint32_t max);

}  // namespace tarvek::tools
