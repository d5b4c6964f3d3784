// The list of instrument modules found by the latest update (deviceList), in the order they
// were first found.
#pragma once

#include <cstdint>
#include <vector>

#include "library/inventory/carrier_scan.h"
#include "library/inventory/device_record.h"

namespace tarvek {

class DeviceList {
  public:
    int32_t count() const { return static_cast<int32_t>(records_.size()); }
    TZuroruduriData& at(int32_t index) { return records_.at(static_cast<std::size_t>(index)); }
    const TZuroruduriData& at(int32_t index) const {
        return records_.at(static_cast<std::size_t>(index));
    }

    // FindDeviceIndex: the first index with these three ids, or -1.
    int32_t findDeviceIndex(int32_t vendorId, int32_t productId, int32_t serialNumber) const;

    // AddScannedDevice: a listed device takes the new device number and keeps everything
    // else; an unknown one is appended.
    void addScannedDevice(TZuroruduriData record);

    // Every device counts as not seen until a scan adds it again.
    void markAllUnseen();

    // Removes the devices the scan did not see; the later ones move down.
    void dropUnseen();

    // Sets the modelSerialNumber of every module (not carrier) that a block names; a later
    // block overrides an earlier one.
    void applyCarrierScans(const std::vector<TSZtMScan>& scans);

    // Lets go of every connection; the sessions re-bound afterwards count again.
    void closeAllConnections();

    void clear() { records_.clear(); }

  private:
    std::vector<TZuroruduriData> records_;
};

}  // namespace tarvek
