// Failures as Tango clients see them: DevFailed with the status name as reason, the library's
// text as description and the call as origin.
#pragma once

#include <string>

#include <tango.h>
#include <tarvek/Tarvek.h>

namespace tarvek::tango {

// Throws for a negative status; warnings and byte counts pass.
void throwOnError(ZtStatus status, const std::string& origin);

// Throws a failure of the server itself (a bad argument, a short reply): `reason` is one of
// the server's "TARVEK_..." words.
[[noreturn]] void throwFailure(const std::string& reason, const std::string& description,
                               const std::string& origin);

}  // namespace tarvek::tango
