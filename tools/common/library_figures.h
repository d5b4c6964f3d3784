// Figures of the library's behaviour that the programs over the public header plan with: each
// is documented in include/tarvek/Tarvek.h, where the comment says, and lives here once for the
// command line, the monitor and the Tango server. tests/common checks each against the header's
// text, and the Python package's tests check its own copies against this file.
#pragma once

#include <cstdint>

namespace tarvek::tools {

// ZT_ATTR_TIMEOUT: a new session's time-out of transfers and waits, "(default 10000)" ms.
inline constexpr uint32_t kDefaultSessionTimeoutMs = 10000;

// ZtSetRegister: a write the instrument does not answer fails "after retrying for the time-out
// plus 10 s"; this is that time beyond the session's time-out.
inline constexpr uint32_t kWriteRetryBeyondTimeoutMs = 10000;

// The basic functions: register, command and capability ids, channels and bulk classes travel
// in 16-bit fields; a larger one is refused before anything is sent.
inline constexpr uint32_t kLargestId = 0xFFFF;

// ZtSetRegister: "A size above 65535 does not fit one request"; the most one register
// transaction moves either way.
inline constexpr uint32_t kLargestRegisterValue = 65535;

// ZtReadData: "A reply holds at most 65535 bytes": a buffer of this size takes any reply.
inline constexpr uint32_t kLargestReply = 65535;

// ZtWriteData: a block "above 65531" bytes is refused (its 4-byte header makes it 65535).
inline constexpr uint32_t kLargestBlock = 65531;

// ZtHandleEvent writes an event id (0 to 65535) only when it hands out an event: an id set to
// this before the call still holds it when no event came.
inline constexpr int32_t kNoEvent = -1;

}  // namespace tarvek::tools
