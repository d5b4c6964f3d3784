// Reads of the machine store.
#include "library/inventory/logical_names.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarvek {
namespace {

constexpr int32_t kDefaultSnoozeTimer = 1;

bool openStore(const registry::Registry& registry, registry::Key& store) {
    return registry.openKey(registry.root(registry::Root::LocalMachine), kStoreKeyPath, store) ==
           registry::REG_OK;
}

}  // namespace

std::optional<std::string> lookupModuleResource(const registry::Registry& registry,
                                                const char* name) {
    registry::Key store;
    registry::Key entry;
    if (!openStore(registry, store) || registry.openKey(store, name, entry) != registry::REG_OK) {
        return std::nullopt;
    }
    // A buffer of the longest value data + 1, zero-filled: a missing value reads as empty text,
    // and any value reads as text up to its first zero.
    registry::KeyInfo info;
    if (registry.queryInfo(entry, info) != registry::REG_OK) {
        return std::string();
    }
    std::vector<uint8_t> buffer(info.maxValueDataLength + 1u, 0);
    auto size = static_cast<uint32_t>(buffer.size());
    if (registry.queryValue(entry, "ModuleResource", buffer.data(), size) != registry::REG_OK) {
        return std::string();
    }
    buffer.back() = 0;
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

int32_t readSnoozeTimer(const registry::Registry& registry) {
    registry::Key store;
    if (!openStore(registry, store)) {
        return kDefaultSnoozeTimer;
    }
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    if (registry.queryValue(store, "SnoozeTimer", bytes, size) != registry::REG_OK ||
        size != sizeof bytes) {
        return kDefaultSnoozeTimer;
    }
    int32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return std::max(value, 0);
}

}  // namespace tarvek
