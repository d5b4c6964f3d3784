// The status codes of the library with their message texts, and ZtGetErrorString's copy.
#pragma once

#include <cstdint>
#include <span>

#include "tarvek/Tarvek.h"

namespace tarvek {

struct StatusEntry {
    ZtStatus code;
    const char* text;
};

// Every code in the library's order; the only source of message texts.
std::span<const StatusEntry> statusTable();

// The text of `code`, or null when the table does not hold it.
const char* statusText(ZtStatus code);

// ZtGetErrorString: the text (or "Unknown Error 0x%X") copied by the fixed-width rules.
ZtStatus getErrorString(int32_t errorCode, char* errorString, int32_t bufferSize);

}  // namespace tarvek
