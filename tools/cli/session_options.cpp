// The instrument argument and the time-out option of every command that opens a session.
#include <limits>

#include "tools/cli/commands.h"
#include "tools/cli/numbers.h"
#include "tools/common/library_figures.h"

namespace tarvek::cli {

// INSTRUMENT is positional and required. The time-out value is bounded to the uint32 range by
// numberIn before it is stored.
void addSessionOptions(CLI::App& command, SessionOptions& options) {
    command.add_option("INSTRUMENT", options.target, "Resource string or logical name")->required();
    command
        .add_option("--timeout-ms", options.timeoutMs,
                    "Time-out of the session's transfers in ms (default " +
                        std::to_string(tools::kDefaultSessionTimeoutMs) + ")")
        ->transform(numberIn(std::numeric_limits<uint32_t>::max()));
}

std::optional<Session> openSession(const SessionOptions& options) {
    auto session = Session::open(options.target);
    // The attribute is set only when timeoutMs is non-negative; otherwise the session keeps the
    // library's own time-out. If setting fails, the caller gets nothing, and the already open
    // session is closed by its destructor on return.
    if (session && options.timeoutMs >= 0 &&
        !session->setAttribute(ZT_ATTR_TIMEOUT, static_cast<int32_t>(options.timeoutMs))) {
        return std::nullopt;
    }
    return session;
}

}  // namespace tarvek::cli
