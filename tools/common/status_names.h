// The symbolic names and the texts of the library's status codes, for programs that report a
// status to people ("ZT_ERROR_TIMEOUT: Timeout expired before operation completed.").
#pragma once

#include <string>
#include <string_view>

#include <tarvek/Tarvek.h>

namespace tarvek::tools {

// "ZT_SUCCESS", "ZT_ERROR_TIMEOUT", ... for every status of the public header; an empty view
// for any other value (a byte count, an unknown code).
std::string_view statusName(ZtStatus status);

// The library's own text of `status` (ZtGetErrorString), "Unknown Error 0x..." for a code it
// does not know.
std::string statusText(ZtStatus status);

}  // namespace tarvek::tools
