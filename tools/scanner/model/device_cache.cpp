// Refreshes the device cache from the library.
#include "tools/scanner/model/device_cache.h"

#include <algorithm>

namespace tarvek::scanner {

ZtStatus DeviceCache::update(tools::LibraryApi& library, Notices& notices) {
    ZtStatus status = library.updateDeviceList();
    if (status < 0) {
        (void)library.libExit();
        notices.libraryFailure(kUpdateFailedText);
        return 0;
    }
    // The count cannot fail; a negative one is taken as an empty list rather than trusted.
    const auto count = static_cast<std::size_t>(std::max(library.deviceCount(), 0));
    vendorId.resize(count, 0);
    productId.resize(count, 0);
    serialNumber.resize(count, 0);
    modelSerialNumber.resize(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        status = library.deviceInfo(static_cast<int32_t>(i), &vendorId[i], &productId[i],
                                    &serialNumber[i], &modelSerialNumber[i]);
    }
    return status;
}

}  // namespace tarvek::scanner
