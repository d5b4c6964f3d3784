// ZtGetAttribute and ZtSetAttribute: the numbered attributes of a session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/transactions/session_port.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// The library's revision as attribute 6 gives it (19 bytes with the zero).
inline constexpr char kLibraryRevision[] = "Rev 5.0.1, 01/2011";
// Attribute 7: the product string is read as at most this many descriptor bytes, which
// gives at most 127 characters and the zero.
inline constexpr std::size_t kProductStringReadSize = 256;

// Writes the attribute to `attrState`: 4 bytes for a 32-bit one, 2 for a 16-bit one, the text
// with its zero byte for a text; nothing on failure. Returns ZT_SUCCESS; a session error;
// ZT_ERROR_NULL_POINTER; ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED; for the model name also
// ZT_ERROR_DEVICE_DISCONNECTED or ZT_ERROR_SYSTEM_ERROR.
[[nodiscard]] ZtStatus getAttribute(SessionPort& port, int32_t deviceHandle, int32_t attribute,
                                    void* attrState);

// Sets a writable attribute (a 16-bit one keeps the low 16 bits; no range is enforced).
// Returns ZT_SUCCESS; a session error; ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED;
// ZT_ERROR_ATTRIBUTE_READ_ONLY (nothing changed).
[[nodiscard]] ZtStatus setAttribute(SessionPort& port, int32_t deviceHandle, int32_t attribute,
                                    int32_t attrState);

}  // namespace tarvek
