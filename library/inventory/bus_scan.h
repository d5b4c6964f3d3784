// One pass over the bus: every instrument module of vendor 0x5C1B with its serial number, and
// the slot blocks of the module carriers, in scan order.
#pragma once

#include <memory>
#include <string>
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
// A carrier's block is a capability read, which the carrier confirms with a completion record
// on its interrupt pipe. The scan leaves the pipe alone, so that the events pending there reach
// the programs that poll the carrier as if no scan had happened; the carrier's event queues
// drop that completion record (makeEventQueue).
BusScan scanBus(transport::Bus& bus, const transport::DeviceInterfaceList* list);

}  // namespace tarvek
