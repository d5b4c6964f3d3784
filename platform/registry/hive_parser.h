// Reading a hive from REGEDIT4 text, the format `regedit /e` writes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/hive_tree.h"

namespace tarvek::registry {

inline constexpr std::string_view MACHINE_ROOT_NAME = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view USER_ROOT_NAME = "HKEY_CURRENT_USER";

struct HiveParseResult {
    std::optional<HiveKey> root;  // empty when the text cannot be parsed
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
