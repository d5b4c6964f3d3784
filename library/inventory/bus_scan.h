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

// Events that the scan read from a carrier's interrupt pipe beside the completion of its own
// block read: they belong to the carrier's users and go to its event queue.
struct ScannedEvents {
    int32_t vendorId = 0;
    int32_t productId = 0;
    int32_t serialNumber = 0;
    std::vector<TSEventQueueElement> records;
};

struct BusScan {
    std::vector<TZuroruduriData> devices;  // may name one device twice; the list folds them
    std::vector<TSZtMScan> carrierScans;
    std::vector<ScannedEvents> carrierEvents;
};

// Opens device numbers 0, 1, ... 255 of `list` until the transport reports no such number;
// numbers that cannot be opened or described are skipped, as are carriers without a block.
// A carrier's block is a register read, which the carrier confirms with a completion record on
// its interrupt pipe; the scan takes that record itself, under the carrier's access mutex
// (`mutexPrefix` as the connections name it), so that it never reaches a user's queue.
BusScan scanBus(transport::Bus& bus, const transport::DeviceInterfaceList* list,
                const std::string& mutexPrefix);

}  // namespace tarvek
