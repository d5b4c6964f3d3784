// The open sessions (TSSessionData) in 256 slots. A handle names a slot and the generation of
// its occupant, so a closed session's handle does not name the next session of that slot.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "library/transactions/event_queue.h"
#include "library/transactions/session_attributes.h"
#include "library/transport/transport.h"

namespace tarvek {

inline constexpr uint32_t kSessionMagic = 0xDEADBEEF;

struct TSSessionData {
    // The device's connection object; the interrupt poll uses the same object (pipeDevice).
    std::shared_ptr<transport::UsbDevice> usbDevice;
    int32_t deviceIndex = -1;  // -1 while the device is not listed
    uint32_t magic = kSessionMagic;
    std::string resourceName;  // "USB::0x%X::0x%X::%d"
    int32_t vendorId = 0;
    int32_t productId = 0;
    int32_t serialNumber = 0;
    int32_t modelSerialNumber = 0;
    std::shared_ptr<EventQueue> eventQueue;
    SessionAttributes attributes;
};

class SessionTable {
  public:
    static constexpr int kSlots = 256;

    // The session of `handle`, or null (ValidateSession's first two checks).
    TSSessionData* find(int32_t handle);

    // Stores the session in the first empty slot; its handle, or nothing when all are taken.
    std::optional<int32_t> insert(std::unique_ptr<TSSessionData> session);

    std::unique_ptr<TSSessionData> remove(int32_t handle);

    // Visits the open sessions from slot 0 to 255.
    void forEach(const std::function<void(int32_t handle, TSSessionData&)>& visit);

  private:
    static int32_t handleOf(int slot, uint32_t generation);

    std::array<std::unique_ptr<TSSessionData>, kSlots> slots_;
    std::array<uint32_t, kSlots> generations_{};
};

}  // namespace tarvek
