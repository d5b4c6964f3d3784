// The symbolic names of the library's status codes ("ZT_ERROR_TIMEOUT"), for programs that
// report a status to people; the texts are in status_text.h.
#pragma once

#include <string>
#include <string_view>

#include <tarvek/Tarvek.h>

namespace tarvek::tools {

// "ZT_SUCCESS", "ZT_ERROR_TIMEOUT", ... for every status of the public header; an empty view
// for any other value (a byte count, an unknown code).
std::string_view statusName(ZtStatus status);

}  // namespace tarvek::tools
