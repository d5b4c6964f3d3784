// ZtWriteData and ZtReadData: class-tagged blocks over the bulk pipes.
#pragma once

#include <cstdint>

#include "library/transactions/session_port.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// The largest block a write can carry: its 4-byte header's length word must hold size + 4.
inline constexpr int32_t kMaxWriteSize = 65531;

// Sends `size` bytes with class `classId` to endpoint 0x02 as one transfer. Returns ZT_SUCCESS;
// a session or barrier error; ZT_ERROR_NULL_POINTER; ZT_ERROR_USER_BUFFER for a size below 0
// or above 65531; ZT_ERROR_NO_BULK_ENDPOINT; ZT_ERROR_TIMEOUT; ZT_ERROR_DEVICE_DISCONNECTED;
// ZT_ERROR_ALLOCATION; ZT_ERROR_SYSTEM_ERROR.
[[nodiscard]] ZtStatus writeData(SessionPort& port, int32_t deviceHandle, int32_t classId,
                                 const void* buffer, int32_t size);

// Receives one reply of class `classId` (0xFFFF: the next non-empty transfer whole) from
// endpoint 0x81 (0x83 when the session selects it), with a second attempt after any error but
// a time-out. Returns the byte count stored; ZT_ERROR_NULL_POINTER; ZT_ERROR_USER_BUFFER for a
// negative size, or when the reply is longer than `size` (its first `size` bytes stored);
// ZT_ERROR_RAW_READ_PROTOCOL; ZT_ERROR_TIMEOUT; ZT_ERROR_ALLOCATION; a session error;
// ZT_ERROR_DEVICE_DISCONNECTED; ZT_ERROR_SYSTEM_ERROR.
[[nodiscard]] ZtStatus readData(SessionPort& port, int32_t deviceHandle, int32_t classId,
                                void* buffer, int32_t size);

// One complete attempt of readData (no second attempt, no argument checks but the null one).
[[nodiscard]] ZtStatus readDataOnce(SessionPort& port, int32_t deviceHandle, int32_t classId,
                                    void* buffer, int32_t size);

}  // namespace tarvek
