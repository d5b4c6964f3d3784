// Writing a hive as REGEDIT4 text, in the style of `regedit /e`, so that a file survives a
// round trip through the parser and through regedit.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/hive_tree.h"

namespace tarvek::registry {

// The whole file: "REGEDIT4", a blank line, then one section per key (the root first, every
// key before its subkeys, subkeys in enumeration order), each followed by a blank line.
std::string formatHiveText(const HiveKey& root, std::string_view rootName);

}  // namespace tarvek::registry
