// The capability block 0x2200 of a module carrier (TSZtMScan): which modules sit in its
// slots, and its own model serial number.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tarvek {

inline constexpr uint16_t kCarrierScanCapability = 0x2200;
inline constexpr std::size_t kCarrierScanSize = 758;
inline constexpr int kCarrierSlots = 8;

// Carriers are module carriers by product id.
inline bool isCarrier(int32_t productId) {
    return productId == 0x0009 || productId == 0x0010;
}

struct TSZtMScan {
    std::array<uint8_t, kCarrierScanSize> bytes{};

    // A shorter answer leaves the rest of the block zero, so its fields read as empty.
    static TSZtMScan fromAnswer(std::span<const uint8_t> answer);

    bool slotOccupied(int slot) const;
    int32_t slotSerialNumber(int slot) const;
    int32_t modelSerialNumber() const;
};

}  // namespace tarvek
