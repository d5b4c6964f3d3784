// The library's text of a status code through ZtGetErrorString.
#include "tools/common/status_text.h"

#include <cstring>

namespace tarvek::tools {

std::string statusText(ZtStatus status) {
    // Every text of the library fits 256 characters with its zero; the last byte stays zero
    // so that a cut text is still terminated.
    char text[257] = {};
    (void)ZtGetErrorString(status, text, 256);
    return std::string(text, strnlen(text, 256));
}

}  // namespace tarvek::tools
