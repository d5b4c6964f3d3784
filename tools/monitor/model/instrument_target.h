// What `Gultan -r TEXT` opens: a resource string as it is; a logical name from the user's
// store first (the scanner's personal names), then from the machine store, which the library
// reads itself. When the name is in neither, the stores that could not be read are named, so
// that a broken machine store is not taken for a missing name.
#pragma once

#include <string>

#include "platform/registry/registry.h"

namespace tarvek::monitor {

struct InstrumentTarget {
    std::string resource;      // what the session opens
    std::string name;          // a personal name as stored, for the title; else empty
    std::string storeProblem;  // why a name may be missing: "the machine store FILE is ..."
};

InstrumentTarget resolveTarget(const registry::Registry& registry, const std::string& typed);

}  // namespace tarvek::monitor
