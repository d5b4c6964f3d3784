// tarvek doctor's look at the shared state of simulated instruments.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/doctor_checks.h"

namespace tarvek::cli {

// What the instruments of `busFile` keep in shared memory. (Objects of bus files that no longer
// exist are gone by then: the library removes them when it starts on a simulated bus.)
std::vector<Finding> checkSharedState(const std::string& busFile);

}  // namespace tarvek::cli
