// tarvek doctor's look at the shared state of simulated instruments.
#pragma once

#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "tools/cli/doctor_checks.h"

namespace tarvek::cli {

// What the instruments of `busFile` keep in shared memory. (Objects of bus files that no longer
// exist are gone by then: the library removes them when it starts on a simulated bus.)
std::vector<Finding> checkSharedState(const std::string& busFile);

// Objects of this bus that another version of Tarvek made (their layout's version `theirs` in
// each, this program's `ours`), as findings of `topic`.
std::vector<Finding> checkOtherVersions(const std::vector<platform::VersionedObject>& objects,
                                        uint32_t ours, const std::string& topic);

}  // namespace tarvek::cli
