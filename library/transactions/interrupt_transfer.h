// The event records of one interrupt transfer, decoded from the bytes the instrument sent.
// Pure functions over byte spans: the poll and the fuzz targets drive the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "library/transactions/event_queue.h"
#include "library/transport/wire_constants.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// The most an interrupt transfer can carry, its own length word included.
inline constexpr std::size_t kInterruptTransferSize = 4090;
// A length word plus one record.
inline constexpr std::size_t kMinInterruptLength = kInterruptLengthSize + kEventRecordSize;

// Decodes `received` (the bytes that arrived, at least one) into `records`. The length word
// must lie in 10..4090 and not exceed what arrived; else ZT_WARN_RAW_READ_PROTOCOL and no
// record. Bytes of a trailing partial record are dropped: only whole records inside `length`
// are ever read, and the whole ones before them are still worth delivering.
[[nodiscard]] ZtStatus parseInterruptTransfer(std::span<const uint8_t> received,
                                              std::vector<TSEventQueueElement>& records);

// What a poll does with the transfer once it has let go of the pipe: queues its records and
// reports the queue's state. ZT_ERROR_QUEUE_EMPTY or ZT_SUCCESS by whether the queue holds
// anything; ZT_WARN_RAW_READ_PROTOCOL for a malformed transfer; ZT_ERROR_QUEUE_OVERFLOW when
// the queue was or became full.
[[nodiscard]] ZtStatus queueInterruptTransfer(EventQueue& queue, std::span<const uint8_t> received);

}  // namespace tarvek
