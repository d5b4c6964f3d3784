// A session port for tests: a handful of sessions over given connection objects, a virtual
// clock, a per-test named mutex, and an update hook that can swap a session's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "library/transactions/session_port.h"
#include "platform/clock.h"

namespace tarvek::testing {

// A named access mutex whose name no other test or process uses, unlinked when destroyed.
class TestMutex {
  public:
    TestMutex();
    ~TestMutex();
    TestMutex(const TestMutex&) = delete;
    TestMutex& operator=(const TestMutex&) = delete;

    const std::shared_ptr<platform::NamedMutex>& mutex() const { return mutex_; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::shared_ptr<platform::NamedMutex> mutex_;
};

class FakeSessionPort final : public SessionPort {
  public:
    // Virtual time unless another clock is given.
    explicit FakeSessionPort(std::shared_ptr<platform::Clock> clock = nullptr);

    // A session over `device`, with the given queue and mutex (share them for sessions of one
    // device). Bound, with default attributes.
    int32_t addSession(std::shared_ptr<transport::UsbDevice> device,
                       std::shared_ptr<EventQueue> queue,
                       std::shared_ptr<platform::NamedMutex> accessMutex);

    SessionLink& link(int32_t handle) { return sessions_.at(handle).link; }
    SessionAttributes& attributes(int32_t handle) { return link(handle).attributes; }
    void setBound(int32_t handle, bool bound) { sessions_.at(handle).bound = bound; }

    platform::VirtualClock& virtualClock() { return *virtual_; }
    const std::shared_ptr<platform::Clock>& sharedClock() const { return clock_; }

    // Runs at every updateDeviceList, after the count has grown.
    std::function<void(FakeSessionPort&)> onUpdate;
    int updates() const { return updates_; }
    int32_t snooze = 1;

    ZtStatus resolve(int32_t deviceHandle, SessionLink& link) override;
    ZtStatus changeAttributes(int32_t deviceHandle,
                              const std::function<void(SessionAttributes&)>& change) override;
    bool isBound(int32_t deviceHandle) override;
    std::mutex& listLock() override { return listLock_; }
    ZtStatus updateDeviceList() override;
    platform::Clock& clock() override { return *clock_; }
    int32_t snoozeTimer() override { return snooze; }

  private:
    struct Session {
        SessionLink link;
        bool bound = true;
    };
    ZtStatus check(int32_t deviceHandle) const;

    std::shared_ptr<platform::VirtualClock> virtual_;
    std::shared_ptr<platform::Clock> clock_;
    std::mutex listLock_;
    std::map<int32_t, Session> sessions_;
    int32_t nextHandle_ = 0x1001;
    int updates_ = 0;
};

}  // namespace tarvek::testing
