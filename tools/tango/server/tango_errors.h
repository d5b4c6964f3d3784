// Failures as Tango clients see them: DevFailed with the status name as reason, the library's
// text as description and the call as origin.
#pragma once

#include <string>

#include <tango.h>
#include <tarvek/Tarvek.h>

namespace tarvek::tango {

// DevFailed for a library status: reason its name, description its text (with the hint of
// tools::statusHint where there is one).
[[noreturn]] void throwStatus(ZtStatus status, const std::string& origin);

// Throws for a negative status; warnings and byte counts pass. `origin` makes the call's text
// and runs only on failure: the successful calls, which every attribute read makes, pay
// nothing for it.
template <typename Origin>
void throwOnError(ZtStatus status, Origin&& origin) {
    if (status < 0) {
        throwStatus(status, origin());
    }
}

// Throws a failure of the server itself (a bad argument, a short reply): `reason` is one of
// the server's "TARVEK_..." words.
[[noreturn]] void throwFailure(const std::string& reason, const std::string& description,
                               const std::string& origin);

}  // namespace tarvek::tango
