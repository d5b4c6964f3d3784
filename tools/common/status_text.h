// The library's own text of a status code, for programs that report a status to people. Apart
// from the status names because it calls the library: what links only the names runs without it.
#pragma once

#include <string>

#include <tarvek/Tarvek.h>

namespace tarvek::tools {

// The library's own text of `status` (ZtGetErrorString), "Unknown Error 0x..." for a code it
// does not know.
std::string statusText(ZtStatus status);

}  // namespace tarvek::tools
