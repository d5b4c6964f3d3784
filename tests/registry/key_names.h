// The names of a key's subkeys in enumeration order, as the tests of the registry compare them.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace tarvek::registry::test {

inline std::vector<std::string> subKeyNames(const Registry& registry, const Key& key) {
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; registry.enumKey(key, i, name) == REG_OK; ++i)
        names.push_back(name);
    return names;
}

}  // namespace tarvek::registry::test
