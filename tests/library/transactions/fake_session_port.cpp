// The test session port.
#include "tests/library/transactions/fake_session_port.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace tarvek::testing {

// The name joins the process id with a per-process counter, so several TestMutex objects in one
// process, or test processes running side by side, never share a name. The atomic fetch_add keeps
// the counter distinct even when constructors run on several threads.
TestMutex::TestMutex() {
    static std::atomic<int> counter{0};
    name_ = "tarvek-transactions-test-" + std::to_string(getpid()) + "-" +
            std::to_string(counter.fetch_add(1));
    mutex_ = platform::NamedMutex::openOrCreate(name_);
}

// Drops this object's reference to the mutex first, then removes the shared-memory name derived
// from name_, so the next test cannot open a leftover object under it.
TestMutex::~TestMutex() {
    mutex_.reset();
    shm_unlink(platform::sharedMemoryName(name_).c_str());
}

// A null clock gets a fresh VirtualClock held in both virtual_ and clock_, so virtualClock() and
// clock() refer to one object. With a given clock, virtual_ stays null, and virtualClock() must
// not be called.
FakeSessionPort::FakeSessionPort(std::shared_ptr<platform::Clock> clock) {
    if (clock) {
        clock_ = std::move(clock);
    } else {
        virtual_ = std::make_shared<platform::VirtualClock>();
        clock_ = virtual_;
    }
}

int32_t FakeSessionPort::addSession(std::shared_ptr<transport::UsbDevice> device,
                                    std::shared_ptr<EventQueue> queue,
                                    std::shared_ptr<platform::NamedMutex> accessMutex) {
    Session session;
    session.link.usbDevice = std::move(device);
    session.link.eventQueue = std::move(queue);
    session.link.accessMutex = std::move(accessMutex);
    session.link.resourceName = "USB::0x5C1B::0x21::4711";
    session.link.vendorId = 0x5C1B;
    session.link.productId = 0x21;
    // The post-increment hands out 0x1001 first, then 0x1002 and onwards. Each session gets its
    // own handle even when sessions share one device.
    const int32_t handle = nextHandle_++;
    sessions_.emplace(handle, std::move(session));
    return handle;
}

// An unknown handle gives ZT_ERROR_INVALID_OBJECT. A known handle set unbound with setBound gives
// ZT_ERROR_DEVICE_DISCONNECTED.
ZtStatus FakeSessionPort::check(int32_t deviceHandle) const {
    const auto found = sessions_.find(deviceHandle);
    if (found == sessions_.end()) {
        return ZT_ERROR_INVALID_OBJECT;
    }
    return found->second.bound ? ZT_SUCCESS : ZT_ERROR_DEVICE_DISCONNECTED;
}

// The caller's link is overwritten only on success. On failure it keeps whatever it held.
ZtStatus FakeSessionPort::resolve(int32_t deviceHandle, SessionLink& link) {
    const ZtStatus status = check(deviceHandle);
    if (status == ZT_SUCCESS) {
        link = sessions_.at(deviceHandle).link;
    }
    return status;
}

// The callback edits the stored attributes in place, and only for a bound, known session.
ZtStatus FakeSessionPort::changeAttributes(int32_t deviceHandle,
                                           const std::function<void(SessionAttributes&)>& change) {
    const ZtStatus status = check(deviceHandle);
    if (status == ZT_SUCCESS) {
        change(sessions_.at(deviceHandle).link.attributes);
    }
    return status;
}

bool FakeSessionPort::isBound(int32_t deviceHandle) {
    return check(deviceHandle) == ZT_SUCCESS;
}

ZtStatus FakeSessionPort::updateDeviceList() {
    // The count grows before the hook runs, so onUpdate sees 1 on the first call.
    ++updates_;
    if (onUpdate) {
        onUpdate(*this);
    }
    return ZT_SUCCESS;
}

}  // namespace tarvek::testing
