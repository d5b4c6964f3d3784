// What the library reads of the machine's logical-name store: a name's "ModuleResource" and
// the "SnoozeTimer" setting, under SOFTWARE\Kestrane\Tarvek of the machine root only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry/registry.h"

namespace tarvek {

inline constexpr const char* kStoreKeyPath = "SOFTWARE\\Kestrane\\Tarvek";

// The "ModuleResource" text of logical name `name` (empty when the value is missing), or
// nothing when the store key or the name's subkey cannot be opened.
std::optional<std::string> lookupModuleResource(const registry::Registry& registry,
                                                const char* name);

// "SnoozeTimer": a 4-byte value; 1 when missing or of another size, 0 for a negative value.
int32_t readSnoozeTimer(const registry::Registry& registry);

}  // namespace tarvek
