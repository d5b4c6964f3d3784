// Module carriers, and the capability block that every device-list update reads from each.
#pragma once

#include <cstdint>

#include "library/transport/wire_constants.h"

namespace tarvek {

// Carriers are module carriers by product id.
inline bool isCarrier(int32_t productId) {
    return productId == 0x0009 || productId == 0x0010;
}

}  // namespace tarvek
