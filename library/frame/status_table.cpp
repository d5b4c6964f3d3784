// Status texts and the fixed-width copy of ZtGetErrorString.
#include "library/frame/status_table.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace tarvek {
namespace {

// Each entry pairs a status code with its message; statusText scans the array from the front, so
// the first entry with a given code supplies the text, and statusTable hands out the whole array
// in this order.
constexpr std::array kStatusTable{
    StatusEntry{ZT_SUCCESS, "Operation completed successfully."},
    StatusEntry{ZT_ERROR_SYSTEM_ERROR, "Unknown system error (miscellaneous error)."},
    StatusEntry{ZT_ERROR_NOT_INITIALIZED, "Tarvek library not yet initialized."},
    StatusEntry{ZT_ERROR_ALREADY_INITIALIZED,
                "During initialization: Tarvek library already initialized."},
    StatusEntry{ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED,
                "The specified attribute is not defined or supported by the referenced session."},
    StatusEntry{ZT_ERROR_INVALID_OBJECT, "The given session or object reference is invalid."},
    StatusEntry{ZT_ERROR_INVALID_RESOURCE, "Invalid resource reference specified. Parsing error."},
    StatusEntry{ZT_ERROR_RAW_READ_PROTOCOL,
                "Violation of raw read protocol occurred during transfer."},
    StatusEntry{ZT_ERROR_ATTRIBUTE_READ_ONLY, "The specified attribute is Read Only."},
    StatusEntry{ZT_ERROR_RESOURCE_NOT_FOUND,
                "Insufficient location information or the device or resource is not present in "
                "the system."},
    StatusEntry{ZT_ERROR_TIMEOUT, "Timeout expired before operation completed."},
    StatusEntry{ZT_ERROR_QUEUE_OVERFLOW, "The event queue is overflowed."},
    StatusEntry{ZT_ERROR_QUEUE_EMPTY, "Event queue is already empty."},
    StatusEntry{ZT_ERROR_ALLOCATION,
                "Insufficient system resources to perform necessary memory allocation."},
    StatusEntry{ZT_ERROR_NO_BULK_ENDPOINT, "Bulk interface endpoint is not supported by device."},
    StatusEntry{ZT_ERROR_USER_BUFFER,
                "A specified user buffer is not valid or cannot be accessed for the required "
                "size."},
    StatusEntry{ZT_ERROR_DEVICE_DISCONNECTED,
                "A specified device was disconected or switched to local mode."},
    StatusEntry{ZT_ERROR_EVENT_NOT_FOUND, "Specified event is not found."},
    StatusEntry{ZT_ERROR_NOT_ACKNOWLEDGED, "Execution error. Control Transfer is not acknowleged."},
    StatusEntry{ZT_ERROR_PARAMETER1, "Parameter 1 out of range."},
    StatusEntry{ZT_ERROR_PARAMETER2, "Parameter 2 out of range."},
    StatusEntry{ZT_ERROR_PARAMETER3, "Parameter 3 out of range."},
    StatusEntry{ZT_ERROR_PARAMETER4, "Parameter 4 out of range."},
    StatusEntry{ZT_ERROR_PARAMETER5, "Parameter 5 out of range."},
    StatusEntry{ZT_ERROR_PARAMETER6, "Parameter 6 out of range."},
    StatusEntry{ZT_ERROR_PARAMETER7, "Parameter 7 out of range."},
    StatusEntry{ZT_ERROR_PARAMETER8, "Parameter 8 out of range."},
    StatusEntry{ZT_WARN_UNKNOWN_STATUS,
                "The status code passed to the operation could not be interpreted."},
    StatusEntry{ZT_WARN_EVENTS_DISABLED,
                "Event handlig mechanism (interrupt pipe checking) is disabled."},
    StatusEntry{ZT_WARN_RAW_READ_PROTOCOL,
                "Violation of raw read protocol occurred during transfer."},
    StatusEntry{ZT_ERROR_INVALID_EXPRESSION, "Invalid expression specified for search."},
    StatusEntry{ZT_ERROR_INDEX_RANGE, "The index exceeds the number of items available."},
    StatusEntry{ZT_ERROR_NULL_POINTER, "NULL pointer passed for parameter or property."},
};
// The count is checked at compile time, so adding or removing an entry without updating this
// number stops the build.
static_assert(kStatusTable.size() == 33, "the status table has 33 entries");

// Room for "Unknown Error 0x" and eight digits.
constexpr std::size_t kUnknownTextSize = 256;

// At most `bufferSize` characters; a shorter text is zero-padded to `bufferSize`, a longer
// one is cut without a terminator.
void copyFixedWidth(const char* text, char* out, int32_t bufferSize) {
    // bufferSize is positive here, because getErrorString rejects negatives and skips the copy for
    // zero, so the cast cannot wrap.
    const auto width = static_cast<std::size_t>(bufferSize);
    const std::size_t length = std::strlen(text);
    // A text as long as the buffer or longer fills all of it: with bufferSize 10, "Parameter 1 out
    // of range." (25 characters) yields its first 10 characters and no zero byte, so the caller
    // cannot rely on a terminator.
    if (length >= width) {
        std::memcpy(out, text, width);
        return;
    }
    // A shorter text is copied and the rest zeroed: "Operation completed successfully." (33
    // characters) in a 256-byte buffer is followed by 223 zero bytes, which also terminate it.
    std::memcpy(out, text, length);
    std::memset(out + length, 0, width - length);
}

}  // namespace

std::span<const StatusEntry> statusTable() {
    return kStatusTable;
}

// A linear search over the 33 entries; a code the table does not hold yields null, which
// getErrorString turns into the unknown-code text.
const char* statusText(ZtStatus code) {
    for (const StatusEntry& entry : kStatusTable) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

ZtStatus getErrorString(int32_t errorCode, char* errorString, int32_t bufferSize) {
    // A zero-sized buffer may be null and then only the status is reported; a negative size, or a
    // null buffer with room, is rejected before anything is written.
    if (bufferSize < 0 || (errorString == nullptr && bufferSize > 0)) {
        return ZT_ERROR_NULL_POINTER;
    }
    const char* text = statusText(errorCode);
    ZtStatus result = ZT_SUCCESS;
    char unknown[kUnknownTextSize];
    if (text == nullptr) {
        // The code is printed as its 32-bit unsigned pattern in uppercase hex, so -1 gives
        // "Unknown Error 0xFFFFFFFF" (24 characters), well inside the 256-byte scratch buffer.
        std::snprintf(unknown, sizeof unknown, "Unknown Error 0x%X",
                      static_cast<unsigned>(static_cast<uint32_t>(errorCode)));
        text = unknown;
        // An unknown code is still answered with text, but the return reports
        // ZT_WARN_UNKNOWN_STATUS instead of success.
        result = ZT_WARN_UNKNOWN_STATUS;
    }
    // With bufferSize 0 nothing is copied, yet the return still tells whether the code is known.
    if (bufferSize > 0) {
        copyFixedWidth(text, errorString, bufferSize);
    }
    return result;
}

}  // namespace tarvek
