// Reading a hive from REGEDIT4 text, the format `regedit /e` writes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/hive_tree.h"

namespace tarvek::registry {

inline constexpr std::string_view MACHINE_ROOT_NAME = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view USER_ROOT_NAME = "HKEY_CURRENT_USER";

// What one stretch of a hive's text is, so that an edit can keep everything it does not
// change: comments, blank lines, the order and spelling of keys and values as written.
struct HiveLine {
    enum class Kind { Other, Section, Value };  // Other: the header, comments, blank lines
    Kind kind = Kind::Other;
    std::size_t begin = 0;  // byte offsets in the text; `end` is past the line end, and past
    std::size_t end = 0;    // the continuation lines of a wrapped value
    std::vector<std::string> path;  // Section: the key names as written, below the root
    std::string valueName;          // Value
};

struct HiveParseResult {
    std::optional<HiveKey> root;  // empty when the text cannot be parsed
    std::vector<HiveLine> lines;  // the layout of the text, when it parsed
    std::size_t line = 0;         // 1-based line of the first fault
    std::string what;             // the fault, without file or line
    std::string message;          // "<file>:<line>: <what>"
};

// Parses the text of a hive whose sections all lie under `rootName` (HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER). Text of zero bytes is an empty hive. Accepts text of any content: every
// fault is a result, never a read past the text. `fileName` only names the file in `message`.
HiveParseResult parseHiveText(std::string_view text, std::string_view rootName,
                              std::string_view fileName);

}  // namespace tarvek::registry
