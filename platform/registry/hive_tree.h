// The in-memory form of one hive: a tree of keys, each with its typed values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace tarvek::registry {

struct HiveValue {
    std::string name;  // "" is the default value
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

// Subkeys stay sorted by compareNames, so enumeration by index is a plain lookup and a file
// written from the tree lists keys in the order the registry enumerates them. Values keep the
// order of their first write, as the registry reports them.
class HiveKey {
  public:
    explicit HiveKey(std::string name = {}) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    const std::vector<HiveKey>& subKeys() const { return subKeys_; }
    const std::vector<HiveValue>& values() const { return values_; }

    const HiveKey* findSubKey(std::string_view name) const;
    HiveKey* findSubKey(std::string_view name);

    // The subkey `name`, added in this letter case when missing (`added` tells which).
    // Adding moves sibling keys: pointers to them are stale afterwards.
    HiveKey& addSubKey(std::string_view name, bool& added);

    bool removeSubKey(std::string_view name);

    // Gives subkey `from` the name `to`, with its values and subkeys; false when `from` is
    // missing. The caller makes sure that `to` names no other subkey.
    bool renameSubKey(std::string_view from, std::string_view to);

    const HiveValue* findValue(std::string_view name) const;

    // Creates or replaces a value; false when it already held exactly this type and data.
    bool setValue(std::string_view name, uint32_t type, std::vector<uint8_t> data);

  private:
    std::string name_;
    std::vector<HiveKey> subKeys_;
    std::vector<HiveValue> values_;
};

// Orders names as the registry does: letters of every script folded (letter_case.h), ASCII
// letters sorted as capitals (so "AB" sorts before "A_", as on Windows).
int compareNames(std::string_view a, std::string_view b);
bool sameName(std::string_view a, std::string_view b);

// A name byte below 0x20 would end a line of the hive file or vanish in an editor.
bool hasControlCharacter(std::string_view name);

// What createKey and the parser accept as one level of a key path.
bool isValidKeyName(std::string_view name);

// What setValue and the parser accept as a value name ("" is the default value).
bool isValidValueName(std::string_view name);

}  // namespace tarvek::registry
