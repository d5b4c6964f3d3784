// Decoding interrupt transfers: the length word is device input and is checked before use.
#include "library/transactions/interrupt_transfer.h"

namespace tarvek {
namespace {

// Little-endian: bytes 0x34, 0x12 give 0x1234.
uint16_t readU16(std::span<const uint8_t> bytes, std::size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

int32_t readI32(std::span<const uint8_t> bytes, std::size_t offset) {
    // Assembled unsigned so that the top byte never shifts into a signed int; four 0xFF bytes give
    // -1 after the cast.
    const uint32_t value = static_cast<uint32_t>(bytes[offset]) |
                           (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
                           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
                           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
    return static_cast<int32_t>(value);
}

}  // namespace

ZtStatus parseInterruptTransfer(std::span<const uint8_t> received,
                                std::vector<TSEventQueueElement>& records) {
    records.clear();
    if (received.size() < kInterruptLengthSize) {
        return ZT_WARN_RAW_READ_PROTOCOL;
    }
    // The length word comes from the device. It is checked against the lower bound, the transfer
    // size and the bytes actually received, so no read goes past them.
    const std::size_t length = readU16(received, 0);
    if (length < kMinInterruptLength || length > kInterruptTransferSize ||
        length > received.size()) {
        return ZT_WARN_RAW_READ_PROTOCOL;
    }
    // Integer division drops a trailing partial record. A length covering the length word plus two
    // and a half records yields two.
    const std::size_t count = (length - kInterruptLengthSize) / kEventRecordSize;
    records.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t offset = kInterruptLengthSize + k * kEventRecordSize;
        // Each record is eventId (2 bytes), lParam (4) and wParam (2), little-endian, taken
        // unchanged.
        records.push_back(TSEventQueueElement{readU16(received, offset),
                                              readI32(received, offset + 2),
                                              readU16(received, offset + 6)});
    }
    return ZT_SUCCESS;
}

ZtStatus queueInterruptTransfer(EventQueue& queue, std::span<const uint8_t> received) {
    // An empty transfer is the instrument having nothing to send. The status then reports only
    // what the queue already holds.
    if (received.empty()) {
        return queue.empty() ? ZT_ERROR_QUEUE_EMPTY : ZT_SUCCESS;
    }
    std::vector<TSEventQueueElement> records;
    const ZtStatus parsed = parseInterruptTransfer(received, records);
    if (parsed != ZT_SUCCESS) {
        return parsed;
    }
    return queue.appendRecords(records);
}

}  // namespace tarvek
