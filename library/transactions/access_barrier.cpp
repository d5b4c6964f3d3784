// Waiting for the device's access mutex, and what each way a wait ends means to the caller.
#include "library/transactions/access_barrier.h"

namespace tarvek {

// An abandoned mutex is owned by the caller although the wait "failed": it must be given back
// here, or the instrument stays locked for every process until this thread ends.
ZtStatus acquireAccess(platform::NamedMutex* accessMutex, uint32_t waitMs) {
    if (accessMutex == nullptr) {
        return ZT_ERROR_SYSTEM_ERROR;
    }
    switch (accessMutex->wait(waitMs)) {
        case platform::WaitOutcome::Gained:
            return ZT_SUCCESS;
        case platform::WaitOutcome::TimedOut:
            return ZT_ERROR_TIMEOUT;
        case platform::WaitOutcome::Abandoned:
            accessMutex->release();
            return ZT_ERROR_SYSTEM_ERROR;
        case platform::WaitOutcome::Failed:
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
