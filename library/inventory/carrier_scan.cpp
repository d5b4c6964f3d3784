// Field access of the carrier block; little-endian, unaligned.
#include "library/inventory/carrier_scan.h"

#include <algorithm>

namespace tarvek {
namespace {

// Byte offsets in the 758-byte block: one flag byte per slot from 332, one 4-byte serial per slot
// from 382, and the carrier's own serial at 560.
constexpr std::size_t kSlotFlagsOffset = 332;
constexpr std::size_t kSlotSerialsOffset = 382;
constexpr std::size_t kModelSerialOffset = 560;

int32_t littleEndian32(const std::array<uint8_t, kCarrierScanSize>& bytes, std::size_t offset) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[offset]) |
                                static_cast<uint32_t>(bytes[offset + 1]) << 8 |
                                static_cast<uint32_t>(bytes[offset + 2]) << 16 |
                                static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace

TSZtMScan TSZtMScan::fromAnswer(std::span<const uint8_t> answer) {
    TSZtMScan scan;
    // At most kCarrierScanSize bytes are copied; extra answer bytes are dropped and missing ones
    // stay zero.
    std::copy_n(answer.begin(), std::min(answer.size(), kCarrierScanSize), scan.bytes.begin());
    return scan;
}

bool TSZtMScan::slotOccupied(int slot) const {
    // Callers pass slots 0 to kCarrierSlots - 1; the index is used as given.
    return bytes[kSlotFlagsOffset + static_cast<std::size_t>(slot)] != 0;
}

int32_t TSZtMScan::slotSerialNumber(int slot) const {
    // Slot 3 reads bytes 394 to 397; the bytes 0x78 0x56 0x34 0x12 there give 0x12345678.
    return littleEndian32(bytes, kSlotSerialsOffset + 4 * static_cast<std::size_t>(slot));
}

int32_t TSZtMScan::modelSerialNumber() const {
    return littleEndian32(bytes, kModelSerialOffset);
}

}  // namespace tarvek
