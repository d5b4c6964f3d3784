// The in-memory hive tree and the registry's rules on names.
#include "platform/registry/hive_tree.h"

#include <algorithm>

namespace tarvek::registry {

namespace {

unsigned char foldCase(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - ('a' - 'A')) : byte;
}

}  // namespace

int compareNames(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char left = foldCase(a[i]);
        const unsigned char right = foldCase(b[i]);
        if (left != right)
            return left < right ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compareNames(a, b) == 0;
}

bool hasControlCharacter(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool isValidKeyName(std::string_view name) {
    return !name.empty() && name.size() <= MAX_KEY_NAME_LENGTH &&
           name.find('\\') == std::string_view::npos && !hasControlCharacter(name);
}

bool isValidValueName(std::string_view name) {
    return name.size() <= MAX_VALUE_NAME_LENGTH && !hasControlCharacter(name);
}

namespace {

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

const HiveValue* HiveKey::findValue(std::string_view name) const {
    auto it = std::find_if(values_.begin(), values_.end(),
                           [name](const HiveValue& value) { return sameName(value.name, name); });
    return it != values_.end() ? &*it : nullptr;
}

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
