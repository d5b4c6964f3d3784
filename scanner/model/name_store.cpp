// Store operations of the scanner on the registry hives.
#include "scanner/model/name_store.h"

#include <algorithm>

namespace tarvek::scanner {

using registry::Key;
using registry::RegResult;
using registry::Root;

namespace {

// The registry's text interface ends a name at its first zero byte; a name from the user
// could hold one, and passing it whole would store a key name the hive file cannot spell.
std::string_view untilZero(std::string_view text) {
    // When the text holds no zero byte, find gives npos and substr keeps all of it: "ab\0cd"
    // becomes "ab", and an empty text stays empty.
    return text.substr(0, text.find('\0'));
}

// Returns setValue's result unchanged. The size handed over counts the appended zero, so "abc"
// goes in as four bytes.
RegResult setText(const registry::Registry& reg, const Key& key, std::string_view name,
                  std::string_view text) {
    std::string data(text);
    data.push_back('\0');  // stored with its terminating zero byte
    return reg.setValue(key, name, registry::REG_SZ, reinterpret_cast<const uint8_t*>(data.data()),
                        static_cast<uint32_t>(data.size()));
}

}  // namespace

NameStore::NameStore(const registry::Registry& registry) : registry_(registry) {}

// The machine key is only opened, never created, and is looked for first: without a machine store,
// the user's store key is not created either. A failed copy keeps whatever part of the tree was
// already written.
void NameStore::mergeMachineStore() {
    Key machine;
    if (registry_.openKey(registry_.root(Root::LocalMachine), kStorePath, machine) !=
        registry::REG_OK) {
        return;
    }
    const auto user = openUserStore();
    if (!user) {
        return;
    }
    (void)copyKeyTree(machine, *user);
}

// Values go first, then subkeys, enumerated by index up to the counts queryInfo gave before the
// loops began. A value that cannot be read or written ends the copy with that result, and so does
// a subkey that cannot be enumerated, opened or created. A failure deeper inside a child's own
// copy is ignored, and the next subkey follows.
RegResult NameStore::copyKeyTree(const Key& source, const Key& destination) {
    registry::KeyInfo info;
    if (const RegResult result = registry_.queryInfo(source, info); result != registry::REG_OK) {
        return result;
    }
    for (uint32_t index = 0; index < info.valueCount; ++index) {
        std::string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        RegResult result = registry_.enumValue(source, index, name, type, data);
        if (result == registry::REG_OK) {
            result = registry_.setValue(destination, name, type, data.data(),
                                        static_cast<uint32_t>(data.size()));
        }
        if (result != registry::REG_OK) {
            return result;
        }
    }
    for (uint32_t index = 0; index < info.subKeyCount; ++index) {
        std::string name;
        Key sourceChild;
        Key destinationChild;
        RegResult result = registry_.enumKey(source, index, name);
        if (result == registry::REG_OK) {
            result = registry_.openKey(source, name, sourceChild);
        }
        if (result == registry::REG_OK) {
            result = registry_.createKey(destination, name, destinationChild);
        }
        if (result != registry::REG_OK) {
            return result;
        }
        (void)copyKeyTree(sourceChild, destinationChild);
    }
    return registry::REG_OK;
}

// queryValue gets the buffer's size in `size`. The buffer starts as all zeros, and the caller's
// capacity is one above the longest data, so a value stored without a terminating zero still reads
// whole: the five bytes "abcde" in a six-byte buffer give "abcde".
std::string NameStore::readText(const Key& key, std::string_view value, uint32_t capacity) {
    std::vector<uint8_t> buffer(capacity, 0);
    uint32_t size = capacity;
    // A value that grew since the key was asked for its longest data (another program wrote
    // meanwhile) does not fit and reads as empty text, as a missing one does.
    if (registry_.queryValue(key, value, buffer.data(), size) != registry::REG_OK) {
        return {};
    }
    // The text ends at the first zero byte, so the terminator of REG_SZ data is not part of it,
    // and anything after an embedded zero is dropped.
    const auto end = std::find(buffer.begin(), buffer.end(), uint8_t{0});
    return std::string(buffer.begin(), end);
}

// The store is only opened here, so a user without one gets an empty list and no key is made. A
// subkey that cannot be enumerated, opened or asked for its sizes is skipped, and the others are
// still listed.
std::vector<StoredName> NameStore::listLogicalNames() {
    std::vector<StoredName> names;
    Key store;
    if (registry_.openKey(registry_.root(Root::CurrentUser), kStorePath, store) !=
        registry::REG_OK) {
        return names;
    }
    registry::KeyInfo info;
    if (registry_.queryInfo(store, info) != registry::REG_OK) {
        return names;
    }
    for (uint32_t index = 0; index < info.subKeyCount; ++index) {
        StoredName entry;
        Key subkey;
        registry::KeyInfo subInfo;
        if (registry_.enumKey(store, index, entry.name) != registry::REG_OK ||
            registry_.openKey(store, entry.name, subkey) != registry::REG_OK ||
            registry_.queryInfo(subkey, subInfo) != registry::REG_OK) {
            continue;
        }
        // One buffer size serves all three values: the subkey's longest data plus one, so a
        // longest value of 12 bytes gives 13.
        const uint32_t capacity = subInfo.maxValueDataLength + 1;
        entry.modelName = readText(subkey, "ModelName", capacity);
        entry.boxResource = readText(subkey, "BoxResource", capacity);
        entry.moduleResource = readText(subkey, "ModuleResource", capacity);
        names.push_back(std::move(entry));
    }
    return names;
}

std::optional<Key> NameStore::openUserStore() {
    Key store;
    if (registry_.createKey(registry_.root(Root::CurrentUser), kStorePath, store) !=
        registry::REG_OK) {
        return std::nullopt;
    }
    return store;
}

// The name is cut at its first zero byte as it is when added, so "ab\0x" counts as taken when "ab"
// exists.
bool NameStore::logicalNameExists(const Key& store, std::string_view name) {
    Key subkey;
    return registry_.openKey(store, untilZero(name), subkey) == registry::REG_OK;
}

// The results of the three writes are not checked: once the subkey exists, the call reports
// success even if a value was not stored.
bool NameStore::addLogicalName(const Key& store, std::string_view name, std::string_view modelName,
                               std::string_view moduleResource, std::string_view boxResource) {
    Key subkey;
    if (registry_.createKey(store, untilZero(name), subkey) != registry::REG_OK) {
        return false;
    }
    (void)setText(registry_, subkey, "ModelName", modelName);
    (void)setText(registry_, subkey, "ModuleResource", moduleResource);
    (void)setText(registry_, subkey, "BoxResource", boxResource);
    return true;
}

void NameStore::deleteLogicalName(std::string_view name) {
    // The empty path names the store key itself, which a row without a name must not remove.
    if (untilZero(name).empty()) {
        return;
    }
    // The store is opened rather than created, so deleting for a user without a store makes no
    // key.
    Key store;
    if (registry_.openKey(registry_.root(Root::CurrentUser), kStorePath, store) !=
        registry::REG_OK) {
        return;
    }
    (void)registry_.deleteKey(store, untilZero(name));
}

}  // namespace tarvek::scanner
