// One lock per instrument for the library calls of every device of the server that serves it:
// a register transaction finds its completion event in the instrument's event queue, shared
// by all sessions on it, which ZtHandleEvent of another thread would otherwise hand out as an
// ordinary event, leaving the transaction to wait for it until its time-out.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "tools/common/resource_string.h"

namespace tarvek::tango {

class SessionLocks {
  public:
    // The lock of the instrument `id`, shared with every device on it for as long as one
    // holds it; a lock of its own for a device that names no instrument.
    std::shared_ptr<std::mutex> lockFor(const std::optional<tools::ResourceId>& id) {
        if (!id) {
            return std::make_shared<std::mutex>();
        }
        const std::lock_guard guard(mutex_);
        auto& entry = locks_[std::tuple(id->vendorId, id->productId, id->serialNumber)];
        auto lock = entry.lock();
        if (!lock) {
            lock = std::make_shared<std::mutex>();
            entry = lock;
        }
        return lock;
    }

  private:
    std::mutex mutex_;  // guards locks_
    std::map<std::tuple<int32_t, int32_t, int32_t>, std::weak_ptr<std::mutex>> locks_;
};

}  // namespace tarvek::tango
