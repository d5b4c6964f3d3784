// Writing a hive as REGEDIT4 text, in the style of `regedit /e`, so that a file survives a
// round trip through the parser and through regedit.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/hive_parser.h"
#include "platform/registry/hive_tree.h"

namespace tarvek::registry {

// The whole file: "REGEDIT4", a blank line, then one section per key (the root first, every
// key before its subkeys, subkeys in enumeration order), each followed by a blank line.
std::string formatHiveText(const HiveKey& root, std::string_view rootName);

// The file `text` (whose tree is `before` and layout `lines`, as the parser gave them) changed
// to hold `after`: every line that the change does not touch stays as written (comments,
// blank lines, order, spelling, data forms). A changed value is written anew where it stood,
// a new value after the last value of its key's section, a new key as a section at the end;
// the sections of a deleted key go with it, and a key whose spelling changed gets a new key
// line. Reads back as `after`.
std::string editHiveText(std::string_view text, const std::vector<HiveLine>& lines,
                         const HiveKey& before, const HiveKey& after, std::string_view rootName);

}  // namespace tarvek::registry
