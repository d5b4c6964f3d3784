// The CLI11 transform of numbers: every option and argument that takes an id, a size or a count.
#include "tools/cli/numbers.h"

#include <charconv>
#include <cmath>

namespace tarvek::cli {

CLI::Validator numberIn(uint32_t max) {
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            const auto value = parseNumber(text, max);
            if (!value) {
                return "\"" + text + "\" is not a number from 0 to " + std::to_string(max) +
                       " (decimal or 0x...)";
            }
            text = std::to_string(*value);
            return {};
        },
        "NUMBER", "number");
}

CLI::Validator secondsValue() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double seconds = 0;
            const auto result = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (text.empty() || result.ec != std::errc{} ||
                result.ptr != text.data() + text.size() || std::isnan(seconds) || seconds < 0) {
                return "\"" + text + "\" is not a number of seconds, 0 or more";
            }
            return {};
        },
        "SECONDS", "seconds");
}

}  // namespace tarvek::cli
