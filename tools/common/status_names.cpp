// One table from the public header's status macros to their names.
#include "tools/common/status_names.h"

#include <array>
#include <utility>

namespace tarvek::tools {

namespace {

// Pairs each status macro with its own spelling through the preprocessor's # operator, so a name
// cannot differ from the macro it names.
#define TARVEK_STATUS_ENTRY(code)           \
    std::pair<ZtStatus, std::string_view> { \
        code, #code                         \
    }

// The element type is deduced from the entries, so adding a status takes one more entry.
// statusName takes the first entry whose value matches, so if two macros share a value, the
// earlier one names it.
constexpr std::array kStatusNames{
    TARVEK_STATUS_ENTRY(ZT_SUCCESS),
    TARVEK_STATUS_ENTRY(ZT_ERROR_SYSTEM_ERROR),
    TARVEK_STATUS_ENTRY(ZT_ERROR_NOT_INITIALIZED),
    TARVEK_STATUS_ENTRY(ZT_ERROR_ALREADY_INITIALIZED),
    TARVEK_STATUS_ENTRY(ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED),
    TARVEK_STATUS_ENTRY(ZT_ERROR_INVALID_OBJECT),
    TARVEK_STATUS_ENTRY(ZT_ERROR_INVALID_RESOURCE),
    TARVEK_STATUS_ENTRY(ZT_ERROR_RAW_READ_PROTOCOL),
    TARVEK_STATUS_ENTRY(ZT_ERROR_ATTRIBUTE_READ_ONLY),
    TARVEK_STATUS_ENTRY(ZT_ERROR_RESOURCE_NOT_FOUND),
    TARVEK_STATUS_ENTRY(ZT_ERROR_TIMEOUT),
    TARVEK_STATUS_ENTRY(ZT_ERROR_QUEUE_OVERFLOW),
    TARVEK_STATUS_ENTRY(ZT_ERROR_QUEUE_EMPTY),
    TARVEK_STATUS_ENTRY(ZT_ERROR_ALLOCATION),
    TARVEK_STATUS_ENTRY(ZT_ERROR_NO_BULK_ENDPOINT),
    TARVEK_STATUS_ENTRY(ZT_ERROR_USER_BUFFER),
    TARVEK_STATUS_ENTRY(ZT_ERROR_DEVICE_DISCONNECTED),
    TARVEK_STATUS_ENTRY(ZT_ERROR_EVENT_NOT_FOUND),
    TARVEK_STATUS_ENTRY(ZT_ERROR_NOT_ACKNOWLEDGED),
    TARVEK_STATUS_ENTRY(ZT_ERROR_PARAMETER1),
    TARVEK_STATUS_ENTRY(ZT_ERROR_PARAMETER2),
    TARVEK_STATUS_ENTRY(ZT_ERROR_PARAMETER3),
    TARVEK_STATUS_ENTRY(ZT_ERROR_PARAMETER4),
    TARVEK_STATUS_ENTRY(ZT_ERROR_PARAMETER5),
    TARVEK_STATUS_ENTRY(ZT_ERROR_PARAMETER6),
    TARVEK_STATUS_ENTRY(ZT_ERROR_PARAMETER7),
    TARVEK_STATUS_ENTRY(ZT_ERROR_PARAMETER8),
    TARVEK_STATUS_ENTRY(ZT_WARN_UNKNOWN_STATUS),
    TARVEK_STATUS_ENTRY(ZT_WARN_EVENTS_DISABLED),
    TARVEK_STATUS_ENTRY(ZT_WARN_RAW_READ_PROTOCOL),
    TARVEK_STATUS_ENTRY(ZT_ERROR_INVALID_EXPRESSION),
    TARVEK_STATUS_ENTRY(ZT_ERROR_INDEX_RANGE),
    TARVEK_STATUS_ENTRY(ZT_ERROR_NULL_POINTER),
};

#undef TARVEK_STATUS_ENTRY

}  // namespace

// A linear search over the table; any status not in it, such as a byte count, falls through to the
// empty view.
std::string_view statusName(ZtStatus status) {
    for (const auto& [code, name] : kStatusNames) {
        if (code == status) {
            return name;
        }
    }
    return {};
}

std::string_view statusHint(ZtStatus status) {
    // Only ZT_ERROR_SYSTEM_ERROR has a hint; the empty view tells callers there is nothing to add.
    if (status != ZT_ERROR_SYSTEM_ERROR) {
        return {};
    }
    // One text names both causes, since the status alone cannot tell which one happened.
    return "if a program ended while it held the instrument's access lock (killed, or crashed), "
           "the lock was abandoned: this one call failed for it and the next call goes on; "
           "otherwise the transfer failed or the instrument refused the request";
}

}  // namespace tarvek::tools
