// Module carriers, and the capability block that every device-list update reads from each.
#pragma once

#include <cstdint>

namespace tarvek {

inline constexpr uint16_t kCarrierScanCapability = 0x2200;

// Carriers are module carriers by product id.
inline bool isCarrier(int32_t productId) {
    return productId == 0x0009 || productId == 0x0010;
}

}  // namespace tarvek
