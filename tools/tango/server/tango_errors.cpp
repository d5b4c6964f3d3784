// Library statuses turned into DevFailed.
#include "tools/tango/server/tango_errors.h"

#include "tools/common/status_names.h"
#include "tools/common/status_text.h"

namespace tarvek::tango {

void throwStatus(ZtStatus status, const std::string& origin) {
    std::string reason(tools::statusName(status));
    if (reason.empty()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        reason = code;
    }
    // The library's text, and what the status may mean beyond it (a lock abandoned by a
    // program that ended: the next call goes on), as the command line and the monitor say.
    std::string description = tools::statusText(status);
    if (const std::string_view hint = tools::statusHint(status); !hint.empty()) {
        description += " Note: " + std::string(hint);
    }
    Tango::Except::throw_exception(reason, description, origin);
}

void throwFailure(const std::string& reason, const std::string& description,
                  const std::string& origin) {
    Tango::Except::throw_exception(reason, description, origin);
}

}  // namespace tarvek::tango
