// One pass over the bus: every instrument module of vendor 0x5C1B with its serial number, and
// the slot blocks of the module carriers, in scan order.
#pragma once

#include <memory>
#include <vector>

#include "library/inventory/carrier_scan.h"
#include "library/inventory/device_record.h"
#include "library/transport/transport.h"

namespace tarvek {

struct BusScan {
    std::vector<TZuroruduriData> devices;  // may name one device twice; the list folds them
    std::vector<TSZtMScan> carrierScans;
};

// Opens device numbers 0, 1, ... 255 of `list` until the transport reports no such number;
// numbers that cannot be opened or described are skipped, as are carriers without a block.
BusScan scanBus(transport::Bus& bus, const transport::DeviceInterfaceList* list);

}  // namespace tarvek
