// The in-memory hive tree and the registry's rules on names.
#include "platform/registry/hive_tree.h"

#include <algorithm>

#include "platform/registry/letter_case.h"

namespace tarvek::registry {

// Names compare with case folded and ASCII letters ranked as capitals, so for "AB" against "A_"
// the second characters are 'B' (0x42) and '_' (0x5F), and "AB" sorts first.
int compareNames(std::string_view a, std::string_view b) {
    return compareIgnoringCase(a, b, FoldedOrder::Capitals);
}

bool sameName(std::string_view a, std::string_view b) {
    return compareNames(a, b) == 0;
}

// The byte is tested as unsigned, so UTF-8 lead and continuation bytes (0x80 and above) never
// count as control characters.
bool hasControlCharacter(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A key name needs at least one byte; the length limit counts bytes, not characters, and a
// backslash is refused because it separates the levels of a path.
bool isValidKeyName(std::string_view name) {
    return !name.empty() && name.size() <= MAX_KEY_NAME_LENGTH &&
           name.find('\\') == std::string_view::npos && !hasControlCharacter(name);
}

// Unlike a key name, a value name may be empty, which is the default value.
bool isValidValueName(std::string_view name) {
    return name.size() <= MAX_VALUE_NAME_LENGTH && !hasControlCharacter(name);
}

namespace {

// Binary search over `subKeys_`, which must stay sorted by compareNames; the template serves the
// const and the mutable lookups alike.
template <typename Keys>
auto lowerBound(Keys& keys, std::string_view name) {
    return std::lower_bound(keys.begin(), keys.end(), name, [](const HiveKey& key, auto wanted) {
        return compareNames(key.name(), wanted) < 0;
    });
}

}  // namespace

const HiveKey* HiveKey::findSubKey(std::string_view name) const {
    auto it = lowerBound(subKeys_, name);
    return (it != subKeys_.end() && sameName(it->name(), name)) ? &*it : nullptr;
}

HiveKey* HiveKey::findSubKey(std::string_view name) {
    auto it = lowerBound(subKeys_, name);
    return (it != subKeys_.end() && sameName(it->name(), name)) ? &*it : nullptr;
}

// Inserting at the lower bound keeps `subKeys_` sorted; when the key already exists, its stored
// letter case is kept and `name` is ignored.
HiveKey& HiveKey::addSubKey(std::string_view name, bool& added) {
    auto it = lowerBound(subKeys_, name);
    added = it == subKeys_.end() || !sameName(it->name(), name);
    if (added)
        it = subKeys_.insert(it, HiveKey(std::string(name)));
    return *it;
}

bool HiveKey::removeSubKey(std::string_view name) {
    auto it = lowerBound(subKeys_, name);
    if (it == subKeys_.end() || !sameName(it->name(), name))
        return false;
    subKeys_.erase(it);
    return true;
}

// The key is taken out and inserted again because the new name may sort at another position; the
// lower bound for `to` is searched only after the erase, over the remaining siblings.
bool HiveKey::renameSubKey(std::string_view from, std::string_view to) {
    auto it = lowerBound(subKeys_, from);
    if (it == subKeys_.end() || !sameName(it->name(), from))
        return false;
    HiveKey moved = std::move(*it);
    subKeys_.erase(it);
    moved.name_ = std::string(to);
    subKeys_.insert(lowerBound(subKeys_, to), std::move(moved));
    return true;
}

// A linear scan, since values keep their write order and are not sorted.
const HiveValue* HiveKey::findValue(std::string_view name) const {
    auto it = std::find_if(values_.begin(), values_.end(),
                           [name](const HiveValue& value) { return sameName(value.name, name); });
    return it != values_.end() ? &*it : nullptr;
}

// A new value goes to the end, which keeps first-write order; a replaced one keeps its position
// and its stored name.
bool HiveKey::setValue(std::string_view name, uint32_t type, std::vector<uint8_t> data) {
    auto it = std::find_if(values_.begin(), values_.end(),
                           [name](const HiveValue& value) { return sameName(value.name, name); });
    if (it == values_.end()) {
        values_.push_back(HiveValue{std::string(name), type, std::move(data)});
        return true;
    }
    if (it->type == type && it->data == data)
        return false;
    it->type = type;
    it->data = std::move(data);
    return true;
}

}  // namespace tarvek::registry
