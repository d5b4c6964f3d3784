// ConnectDevice and ReleaseDevice.
#include "library/inventory/device_connection.h"

#include <cstdio>

#include "library/inventory/carrier_scan.h"
#include "library/transactions/session_attributes.h"

namespace tarvek {
namespace {

// The device's event queue of this process. A carrier's drops the completion records of the
// block reads that every program's device-list update makes (they stay on the carrier's
// interrupt pipe and reach whichever program polls next), unless a caller of its own waits
// for one.
std::shared_ptr<EventQueue> makeEventQueue(int32_t productId) {
    auto queue = std::make_shared<EventQueue>();
    if (isCarrier(productId)) {
        queue->dropUnreserved(kDefaultCompletionEventId, kCarrierScanCapability);
    }
    return queue;
}

}  // namespace

std::string accessMutexName(int32_t productId, int32_t serialNumber) {
    char name[32];
    std::snprintf(name, sizeof name, "%x%010d", static_cast<unsigned>(productId), serialNumber);
    return name;
}

ZtStatus DeviceConnector::connectDevice(DeviceList& list, int32_t index) {
    if (index < 0 || index >= list.count()) {
        return ZT_ERROR_RESOURCE_NOT_FOUND;
    }
    TZuroruduriData& device = list.at(index);
    if (!device.usbDevice) {
        std::unique_ptr<transport::UsbDevice> connection = bus_.createDevice();
        const transport::TransportStatus opened =
            connection->open(device.deviceNumber, interfaceList_.get());
        if (opened == transport::TRANSPORT_NO_INSTANCE ||
            opened == transport::TRANSPORT_NOT_FOUND) {
            device.eventQueue.reset();
            return ZT_ERROR_RESOURCE_NOT_FOUND;
        }
        // Another failure leaves the object unopened; its transfers report the cause later.
        (void)connection->selectConfiguration();
        device.usbDevice = std::move(connection);
        if (!device.eventQueue) {
            device.eventQueue = makeEventQueue(device.productId);
        }
        const std::string mutexName =
            mutexPrefix_ + accessMutexName(device.productId, device.serialNumber);
        device.accessMutex = platform::NamedMutex::openOrCreate(mutexName, bus_.objectAccess());
        device.replies = ReplyMailbox::openOrCreate(mutexName, bus_.objectAccess());
    }
    ++device.openCount;
    return ZT_SUCCESS;
}

ZtStatus DeviceConnector::releaseDevice(DeviceList& list, int32_t index) {
    if (index < 0 || index >= list.count()) {
        return ZT_ERROR_RESOURCE_NOT_FOUND;
    }
    TZuroruduriData& device = list.at(index);
    if (device.openCount > 0) {
        --device.openCount;
    }
    if (device.openCount == 0) {
        if (device.eventQueue) {
            device.eventQueue->clear();
            device.eventQueue.reset();
        }
        device.usbDevice.reset();
        device.accessMutex.reset();
        device.replies.reset();
    }
    return ZT_SUCCESS;
}

}  // namespace tarvek
