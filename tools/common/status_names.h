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

// What a status may mean beyond the library's own text, where the header says more than that
// text: for ZT_ERROR_SYSTEM_ERROR, the one call that finds an instrument's access lock
// abandoned (its holder ended while holding it), after which the next call goes on. Empty
// for every other status. The library reports both causes with the same status, so the text
// names the abandoned lock as what happened when a program ended meanwhile.
std::string_view statusHint(ZtStatus status);

}  // namespace tarvek::tools
