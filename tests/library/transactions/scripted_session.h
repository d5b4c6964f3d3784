// The usual arrangement of these tests: one session on a scripted instrument, with its own
// event queue, a per-test access mutex and a virtual clock.
#pragma once

#include <memory>
#include <vector>

#include "library/transactions/event_queue.h"
#include "tests/library/transactions/fake_session_port.h"
#include "tests/library/transactions/scripted_device.h"

namespace tarvek::testing {

struct ScriptedSession {
    FakeSessionPort port;
    TestMutex mutex;
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>(port.sharedClock());
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
    int32_t handle = port.addSession(device, queue, mutex.mutex());

    SessionAttributes& attributes() { return port.attributes(handle); }

    // Empties the queue and returns what it held, oldest first.
    std::vector<TSEventQueueElement> drain() {
        std::vector<TSEventQueueElement> out;
        while (auto element = queue->takeOldest()) {
            out.push_back(*element);
        }
        return out;
    }
};

// The first `count` bytes of `bytes`.
inline Bytes head(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

inline TSEventQueueElement element(const Record& record) {
    return {record.eventId, record.lParam, record.wParam};
}

}  // namespace tarvek::testing

#include <thread>

namespace tarvek::testing {

// Whether another thread can take `mutex` at once: it is not left held by the caller.
inline bool freeForOthers(const std::shared_ptr<platform::NamedMutex>& mutex) {
    bool gained = false;
    std::thread other([&] {
        const platform::WaitOutcome outcome = mutex->wait(0);
        gained = outcome == platform::WaitOutcome::Gained;
        if (gained) {
            mutex->release();
        }
    });
    other.join();
    return gained;
}

}  // namespace tarvek::testing
