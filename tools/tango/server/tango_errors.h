// Failures as Tango clients see them: DevFailed with the status name (or one of the server's
// "TARVEK_..." words) as reason, the library's text as description and the call as origin. The
// one place where the model's outcomes become replies or DevFailed.
#pragma once

#include <string>
#include <utility>

#include <tango.h>

#include "tools/tango/model/instrument_model.h"

namespace tarvek::tango {

[[noreturn]] void throwFailure(const CallFailure& failure);

// Throws a failure of the server itself (a bad argument, a short reply): `reason` is one of
// the server's "TARVEK_..." words.
[[noreturn]] void throwFailure(const std::string& reason, const std::string& description,
                               const std::string& origin);

// The value of a call that succeeded; DevFailed for one that failed.
template <typename Value>
Value valueOf(Outcome<Value>&& outcome) {
    if (!outcome.ok()) {
        throwFailure(outcome.failure());
    }
    return std::move(outcome).value();
}

}  // namespace tarvek::tango
