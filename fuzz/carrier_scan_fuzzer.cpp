// A carrier's 0x2200 block is device input of any length: a short answer must read as zeros
// past its end, a long one must be cut at the block's size, and every field must come from
// its own bytes of the answer.
// Input: the answer's bytes.
#include <algorithm>

#include "fuzz/fuzz_input.h"
#include "library/inventory/carrier_scan.h"

namespace tarvek::fuzz {
namespace {

// The block's layout, stated here on its own so that a wrong offset in the reader shows.
constexpr std::size_t kSlotFlags = 332;
constexpr std::size_t kSlotSerials = 382;
constexpr std::size_t kModelSerial = 560;

uint8_t answerByte(std::span<const uint8_t> answer, std::size_t offset) {
    return offset < answer.size() ? answer[offset] : 0;
}

int32_t answerLe32(std::span<const uint8_t> answer, std::size_t offset) {
    uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8) | answerByte(answer, offset + i);
    }
    return static_cast<int32_t>(value);
}

void checkScan(std::span<const uint8_t> answer) {
    const TSZtMScan scan = TSZtMScan::fromAnswer(answer);
    for (std::size_t i = 0; i < kCarrierScanSize; ++i) {
        FUZZ_CHECK(scan.bytes[i] == answerByte(answer, i));
    }
    for (int slot = 0; slot < kCarrierSlots; ++slot) {
        const auto s = static_cast<std::size_t>(slot);
        FUZZ_CHECK(scan.slotOccupied(slot) == (answerByte(answer, kSlotFlags + s) != 0));
        FUZZ_CHECK(scan.slotSerialNumber(slot) == answerLe32(answer, kSlotSerials + 4 * s));
    }
    FUZZ_CHECK(scan.modelSerialNumber() == answerLe32(answer, kModelSerial));
}

}  // namespace
}  // namespace tarvek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvek::fuzz::checkScan(std::span<const uint8_t>(data, size));
    return 0;
}
