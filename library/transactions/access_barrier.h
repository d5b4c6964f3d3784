// The device's access mutex as transactions meet it: held by bulk writes, bulk reads and
// interrupt polls for their transfer and by register transactions (capability reads too) until
// their completion record is taken.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/named_mutex.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// How long a transaction waits for another user (thread or process) of the instrument.
inline constexpr uint32_t kAccessWaitMs = 1000;

// Waits at most `waitMs` for `accessMutex`; on ZT_SUCCESS the caller holds it. ZT_ERROR_TIMEOUT;
// ZT_ERROR_SYSTEM_ERROR when abandoned (then given back at once: the caller hears it once),
// failed or null.
[[nodiscard]] ZtStatus acquireAccess(platform::NamedMutex* accessMutex, uint32_t waitMs);

// Holds `accessMutex` from construction to destruction when status() is ZT_SUCCESS, so that
// every way out of a transaction gives the instrument back. It keeps the mutex object alive:
// an update on another thread may replace the session's connection meanwhile.
class AccessHold {
  public:
    explicit AccessHold(std::shared_ptr<platform::NamedMutex> accessMutex,
                        uint32_t waitMs = kAccessWaitMs);
    ~AccessHold();
    AccessHold(const AccessHold&) = delete;
    AccessHold& operator=(const AccessHold&) = delete;

    // ZT_SUCCESS while held; else the status the wait maps to, as acquireAccess.
    [[nodiscard]] ZtStatus status() const { return status_; }

  private:
    std::shared_ptr<platform::NamedMutex> mutex_;
    ZtStatus status_;
};

}  // namespace tarvek
