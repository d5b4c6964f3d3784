// One listed instrument module (TZuroruduriData) and what its connection shares with its
// sessions.
#pragma once

#include <cstdint>
#include <memory>

#include "library/transactions/event_queue.h"
#include "library/transactions/reply_mailbox.h"
#include "library/transport/transport.h"
#include "platform/named_mutex.h"

namespace tarvek {

struct TZuroruduriData {
    int32_t vendorId = 0;
    int32_t productId = 0;
    int32_t serialNumber = 0;
    int32_t modelSerialNumber = 0;  // the carrier's serial number; 0 when none is known
    // The connection object, shared with the sessions and with transfers in flight: dropping
    // the record's reference never frees it under a transfer, and the object closes itself
    // when its last user lets go.
    std::shared_ptr<transport::UsbDevice> usbDevice;
    std::shared_ptr<EventQueue> eventQueue;
    uint32_t openCount = 0;     // sessions bound to this device
    int32_t deviceNumber = -1;  // the transport's number in the latest scan; -1 while unseen
    std::shared_ptr<platform::NamedMutex> accessMutex;
    std::shared_ptr<ReplyMailbox> replies;  // while connected, as accessMutex

    bool sameDevice(int32_t vendor, int32_t product, int32_t serial) const {
        return vendorId == vendor && productId == product && serialNumber == serial;
    }
};

}  // namespace tarvek
