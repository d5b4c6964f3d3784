// What the host puts on the wire to an instrument: the vendor request, the endpoints, the
// registers and capabilities the library itself reads, and the headers of bulk and interrupt
// transfers. One home, so that a request code or a header size is never written twice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvek {

// The one vendor request of register access, commands, capabilities and the status word
// (vendor type, device recipient): wValue the register or capability id, wIndex the channel.
inline constexpr uint8_t kRegisterRequest = 0x35;
// The register that holds the instrument's 16-bit status word.
inline constexpr int32_t kStatusRegister = 0x0200;
// The capability that a module carrier answers with its slot table, read at every update.
inline constexpr uint16_t kCarrierScanCapability = 0x2200;
// wLength of a control transfer is 16 bits wide.
inline constexpr int32_t kMaxControlLength = 0xFFFF;

// Bulk packets begin with their length and class words; a gathered packet adds continuation
// and flags words.
inline constexpr std::size_t kSingleHeaderSize = 4;  // length, classId
inline constexpr std::size_t kGatherHeaderSize = 8;  // length, classId, continuation, flags

// An interrupt transfer: a length word, then 8-byte event records.
inline constexpr std::size_t kInterruptLengthSize = 2;
inline constexpr std::size_t kEventRecordSize = 8;

namespace transport {

// Endpoint addresses of an instrument.
inline constexpr uint8_t BULK_OUT_ENDPOINT = 0x02;
inline constexpr uint8_t BULK_IN_ENDPOINT = 0x81;
inline constexpr uint8_t INTERRUPT_IN_ENDPOINT = 0x83;

}  // namespace transport
}  // namespace tarvek
