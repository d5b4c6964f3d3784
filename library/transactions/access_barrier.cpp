// Waiting for the device's access mutex, and what each way a wait ends means to the caller.
#include "library/transactions/access_barrier.h"

#include <chrono>

#include "platform/debug_log.h"

namespace tarvek {

// An abandoned mutex is owned by the caller although the wait "failed": it must be given back
// here, or the instrument stays locked for every process until this thread ends.
ZtStatus acquireAccess(platform::NamedMutex* accessMutex, uint32_t waitMs) {
    if (accessMutex == nullptr) {
        return ZT_ERROR_SYSTEM_ERROR;
    }
    // The clock is read only while the log wants to know how long the wait took.
    using Clock = std::chrono::steady_clock;
    const bool timed =
        platform::debugLogEnabled(platform::LogCategory::Sharing, platform::LogLevel::Debug);
    const Clock::time_point start = timed ? Clock::now() : Clock::time_point();
    switch (accessMutex->wait(waitMs)) {
        case platform::WaitOutcome::Gained:
            if (timed) {
                // An uncontended take is a few microseconds; a millisecond means someone else
                // had the instrument.
                const auto waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
                if (waited >= std::chrono::milliseconds(1)) {
                    TARVEK_LOG(Sharing, Debug, "%s taken after a wait of %lld us",
                               accessMutex->name().c_str(), static_cast<long long>(waited.count()));
                }
            }
            return ZT_SUCCESS;
        case platform::WaitOutcome::TimedOut:
            TARVEK_LOG(Sharing, Info, "%s not had within %u ms: another user holds it",
                       accessMutex->name().c_str(), waitMs);
            return ZT_ERROR_TIMEOUT;
        case platform::WaitOutcome::Abandoned:
            TARVEK_LOG(Sharing, Warn,
                       "%s abandoned: its holder ended without giving it back; given back",
                       accessMutex->name().c_str());
            accessMutex->release();
            return ZT_ERROR_SYSTEM_ERROR;
        case platform::WaitOutcome::Failed:
            TARVEK_LOG(Sharing, Error, "%s: the wait failed", accessMutex->name().c_str());
            break;
    }
    return ZT_ERROR_SYSTEM_ERROR;
}

AccessHold::AccessHold(std::shared_ptr<platform::NamedMutex> accessMutex, uint32_t waitMs)
    : mutex_(std::move(accessMutex)), status_(acquireAccess(mutex_.get(), waitMs)) {}

AccessHold::~AccessHold() {
    if (status_ == ZT_SUCCESS) {
        mutex_->release();
    }
}

}  // namespace tarvek
