// Register access over vendor request 0x35 on the control pipe: ZtSetRegister, ZtSendCommand,
// ZtGetRegister, ZtGetDeviceCaps and ZtGetStatus, each confirmed by a completion event.
#pragma once

#include <cstdint>

#include "library/transactions/session_port.h"
#include "library/transport/wire_constants.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// How much longer than the session's time-out a failing write keeps trying.
inline constexpr uint32_t kWriteRetryExtraMs = 10000;

// Writes `size` bytes to register (`regId`, `channelId`); a failing transfer is retried through
// device-list updates for the session time-out plus 10 s. Returns the completion wait's status
// (ZT_SUCCESS, ZT_WARN_EVENTS_DISABLED, ZT_ERROR_TIMEOUT, ZT_ERROR_NOT_ACKNOWLEDGED, ...),
// ZT_ERROR_DEVICE_DISCONNECTED or ZT_ERROR_SYSTEM_ERROR after the retries, a session or
// barrier error, ZT_ERROR_NULL_POINTER, or ZT_ERROR_USER_BUFFER for a negative size or one
// above 65535, which no control transfer can carry.
[[nodiscard]] ZtStatus setRegister(SessionPort& port, int32_t deviceHandle, int32_t regId,
                                   int32_t channelId, const void* value, int32_t size);

// A register write without data, on channel 0.
[[nodiscard]] ZtStatus sendCommand(SessionPort& port, int32_t deviceHandle, int32_t commandId);

// Reads at most `size` bytes (at most 65535) of a register. Returns the byte count, or an
// error (ZT_ERROR_USER_BUFFER for a negative size): a failed
// transfer gives ZT_ERROR_DEVICE_DISCONNECTED (device removed) or ZT_ERROR_SYSTEM_ERROR,
// without retry; a failed completion wait its error (its warnings are dropped).
[[nodiscard]] ZtStatus getRegister(SessionPort& port, int32_t deviceHandle, int32_t regId,
                                   int32_t channelId, void* value, int32_t size);

// As getRegister for capability `capsId`: it waits for the access mutex and its own
// completion as every register transaction does.
[[nodiscard]] ZtStatus getDeviceCaps(SessionPort& port, int32_t deviceHandle, int32_t capsId,
                                     int32_t channelId, void* value, int32_t size);

// The status word 0..65535 (first byte received is the low one; missing bytes count as 0), or
// an error as getRegister.
[[nodiscard]] ZtStatus getStatus(SessionPort& port, int32_t deviceHandle);

}  // namespace tarvek
