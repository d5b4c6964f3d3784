// Folding a scan into the device list.
#include "library/inventory/device_list.h"

#include <algorithm>

#include "library/transport/transport.h"

namespace tarvek {

int32_t DeviceList::findDeviceIndex(int32_t vendorId, int32_t productId,
                                    int32_t serialNumber) const {
    // A linear scan, so with duplicate ids the lowest index wins.
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (records_[i].sameDevice(vendorId, productId, serialNumber)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void DeviceList::addScannedDevice(TZuroruduriData record) {
    const int32_t index = findDeviceIndex(record.vendorId, record.productId, record.serialNumber);
    // A device already listed keeps its connection, open count and modelSerialNumber, and only its
    // device number is refreshed; this also folds a device that the scan reports twice.
    if (index >= 0) {
        at(index).deviceNumber = record.deviceNumber;
        return;
    }
    records_.push_back(std::move(record));
}

void DeviceList::markAllUnseen() {
    for (TZuroruduriData& record : records_) {
        // The value -1 marks the record unseen until addScannedDevice gives it a real number
        // again; dropUnseen removes the records still at -1.
        record.deviceNumber = -1;
    }
}

void DeviceList::dropUnseen() {
    // Removal shifts later records down, so indices taken before this call can point at other
    // devices.
    std::erase_if(records_, [](const TZuroruduriData& record) { return record.deviceNumber < 0; });
}

void DeviceList::applyCarrierScans(const std::vector<TSZtMScan>& scans) {
    for (const TSZtMScan& scan : scans) {
        for (int slot = 0; slot < kCarrierSlots; ++slot) {
            if (!scan.slotOccupied(slot)) {
                continue;
            }
            // Only non-carrier modules of the instrument vendor whose serial equals the slot's
            // serial take the carrier's serial; a later block that names the same module
            // overwrites it.
            for (TZuroruduriData& record : records_) {
                if (record.vendorId == transport::INSTRUMENT_VENDOR_ID &&
                    !isCarrier(record.productId) &&
                    record.serialNumber == scan.slotSerialNumber(slot)) {
                    record.modelSerialNumber = scan.modelSerialNumber();
                }
            }
        }
    }
}

void DeviceList::closeAllConnections() {
    for (TZuroruduriData& record : records_) {
        // Dropping the record's references leaves a connection still held by a session or transfer
        // open; openCount restarts at zero for the sessions bound afterwards.
        record.usbDevice.reset();
        record.accessMutex.reset();
        record.openCount = 0;
    }
}

}  // namespace tarvek
