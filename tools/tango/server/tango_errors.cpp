// The model's failures turned into DevFailed.
#include "tools/tango/server/tango_errors.h"

namespace tarvek::tango {

// Hands the model's reason, description and origin to Tango unchanged as a single DevFailed;
// Tango::Except::throw_exception does not return, as the declaration's [[noreturn]] requires.
void throwFailure(const CallFailure& failure) {
    Tango::Except::throw_exception(failure.reason, failure.description, failure.origin);
}

void throwFailure(const std::string& reason, const std::string& description,
                  const std::string& origin) {
    Tango::Except::throw_exception(reason, description, origin);
}

}  // namespace tarvek::tango
