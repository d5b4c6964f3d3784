// What the transactions need of the library around them: the session behind a handle, the
// device-list lock, the clock and the pause base. The library frame implements it; tests
// implement it over a simulated bus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "library/transactions/event_queue.h"
#include "library/transactions/reply_mailbox.h"
#include "library/transactions/session_attributes.h"
#include "library/transport/transport.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// A session as a transaction uses it: taken under the library's lock, then used without it.
// Shared ownership keeps the connection, the queue and the mutex alive for a transfer in
// flight even when an update on another thread drops or reconnects the device.
struct SessionLink {
    std::shared_ptr<transport::UsbDevice> usbDevice;  // null: no connection object
    std::shared_ptr<EventQueue> eventQueue;
    std::shared_ptr<platform::NamedMutex> accessMutex;  // null: the mutex could not be had
    std::shared_ptr<ReplyMailbox> replies;              // null: replies are not kept
    SessionAttributes attributes;
    std::string resourceName;  // canonical "USB::0x%X::0x%X::%d"
    int32_t vendorId = 0;
    int32_t productId = 0;
};

class SessionPort {
  public:
    virtual ~SessionPort() = default;

    // Resolves `deviceHandle`: ZT_ERROR_INVALID_OBJECT for an unknown handle,
    // ZT_ERROR_DEVICE_DISCONNECTED while its device is not listed; else ZT_SUCCESS and `link`.
    [[nodiscard]] virtual ZtStatus resolve(int32_t deviceHandle, SessionLink& link) = 0;

    // Applies `change` to the session's attributes under the library's lock, after the same
    // checks as resolve.
    [[nodiscard]] virtual ZtStatus changeAttributes(
        int32_t deviceHandle, const std::function<void(SessionAttributes&)>& change) = 0;

    // Whether the session is still bound to a listed device (deviceIndex not negative).
    virtual bool isBound(int32_t deviceHandle) = 0;

    // Held by a device-list update for its whole run and by an interrupt poll for its
    // transfer; taken after a device's access mutex.
    virtual std::mutex& listLock() = 0;
    // Whether a device-list update waits for listLock now: a poll that holds it gives way.
    virtual bool listWanted() { return false; }

    // Rescans the bus and re-binds the sessions (ZtUpdateDeviceList). Called without locks.
    virtual ZtStatus updateDeviceList() = 0;

    virtual platform::Clock& clock() = 0;

    // The "SnoozeTimer" setting in milliseconds.
    virtual int32_t snoozeTimer() = 0;
};

}  // namespace tarvek
