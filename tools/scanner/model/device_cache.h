// The scanner's copy of the library's device list: four ids per list position, as they were at
// the last successful update. The table is built from this copy, never from the library's
// list directly, so that a refresh after an edit shows the same modules as before it.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/common/library_api.h"
#include "tools/scanner/model/notices.h"

namespace tarvek::scanner {

struct DeviceCache {
    // All four always have the same length: one element per device-list position.
    std::vector<int32_t> vendorId;
    std::vector<int32_t> productId;
    std::vector<int32_t> serialNumber;
    std::vector<int32_t> modelSerialNumber;

    std::size_t size() const { return productId.size(); }

    // Updates the library's list and copies it. When the update fails, the library is told to
    // exit, the user is told, the cache keeps what it held and 0 is returned, so the caller goes
    // on as after a success. Otherwise the result of the last device-info call.
    ZtStatus update(tools::LibraryApi& library, Notices& notices);
};

}  // namespace tarvek::scanner
