// One reader of typed numbers for the programs over the header.
#include "tools/common/number_text.h"

#include <charconv>

namespace tarvek::tools {

std::optional<uint32_t> parseNumber(std::string_view text, uint32_t max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size() ||
        value > max) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace tarvek::tools
