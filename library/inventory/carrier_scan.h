// The capability block 0x2200 of a module carrier (TSZtMScan): which modules sit in its
// slots, and its own model serial number.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "library/transactions/carrier_block.h"

namespace tarvek {

inline constexpr std::size_t kCarrierScanSize = 758;
inline constexpr int kCarrierSlots = 8;

struct TSZtMScan {
    std::array<uint8_t, kCarrierScanSize> bytes{};

    // A shorter answer leaves the rest of the block zero, so its fields read as empty.
    static TSZtMScan fromAnswer(std::span<const uint8_t> answer);

    bool slotOccupied(int slot) const;
    int32_t slotSerialNumber(int slot) const;
    int32_t modelSerialNumber() const;
};

}  // namespace tarvek
