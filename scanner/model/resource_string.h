// The module and box resource strings that the scanner shows and stores.
#pragma once

#include <cstdint>
#include <string>

namespace tarvek::scanner {

// "USB::0x%.4X::0x%.4X::%.6ld": upper-case hexadecimal ids of at least four digits, the
// number as a signed decimal of at least six digits (a minus sign comes before the digits).
std::string formatResourceString(int32_t vendorId, int32_t productId, int32_t number);

}  // namespace tarvek::scanner
