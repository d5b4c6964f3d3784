// PollInterruptPipe: one interrupt transfer from endpoint 0x83 into the device's event queue.
#pragma once

#include <cstdint>

#include "library/transactions/session_port.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// Reads at most one interrupt transfer (waiting at most the session's time-out) with the
// device's access mutex and then `listLock` held, and queues its records after letting both
// go. `link` is the session as resolved by the caller; `deviceHandle` is looked up again to
// see whether an update unbound the session meanwhile.
// Returns ZT_WARN_EVENTS_DISABLED (polling off; nothing touched), ZT_SUCCESS or
// ZT_ERROR_QUEUE_EMPTY by whether the queue holds anything, ZT_ERROR_QUEUE_OVERFLOW,
// ZT_WARN_RAW_READ_PROTOCOL, ZT_ERROR_TIMEOUT (no transfer in time, or the instrument held
// elsewhere for 1000 ms), ZT_ERROR_DEVICE_DISCONNECTED or ZT_ERROR_SYSTEM_ERROR.
[[nodiscard]] ZtStatus pollInterruptPipe(SessionPort& port, int32_t deviceHandle,
                                         const SessionLink& link);

// The same for a caller that already holds the device's access mutex (a register transaction
// keeps it until its completion record is taken), with the transfer waiting at most
// `timeoutMs` (the time its completion wait has left) rather than the session's time-out.
[[nodiscard]] ZtStatus pollInterruptPipeHeld(SessionPort& port, int32_t deviceHandle,
                                             const SessionLink& link, uint32_t timeoutMs);

}  // namespace tarvek
