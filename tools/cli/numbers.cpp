// The CLI11 transform of numbers: every option and argument that takes an id, a size or a count.
#include "tools/cli/numbers.h"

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

}  // namespace tarvek::cli
