// Interrupt transfers are device input: their length word may claim anything. Decoding must
// read only whole records inside both the length word and what arrived, and the event queue
// fed with them must keep its bounds and its no-duplicates rule through any mix of polls and
// hand-outs, exactly as a plain model of the queue does.
// Input: a list of operations, each one byte and its operands: transfer (16-bit count, then
// that many bytes), take the oldest, take a matching element (id, lParam, wParam).
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "library/transactions/event_queue.h"
#include "library/transactions/interrupt_transfer.h"

namespace tarvek::fuzz {
namespace {

// Past the largest valid transfer, so that the length checks are reached from both sides.
constexpr std::size_t kLargestTransfer = kInterruptTransferSize + 64;

using Records = std::vector<TSEventQueueElement>;

uint32_t le(std::span<const uint8_t> bytes, std::size_t offset, std::size_t width) {
    uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

void checkDecoding(std::span<const uint8_t> received, ZtStatus status, const Records& records) {
    const std::size_t length = received.size() >= 2 ? le(received, 0, 2) : 0;
    const bool valid = length >= kMinInterruptLength && length <= kInterruptTransferSize &&
                       length <= received.size();
    if (!valid) {
        FUZZ_CHECK(status == ZT_WARN_RAW_READ_PROTOCOL && records.empty());
        return;
    }
    FUZZ_CHECK(status == ZT_SUCCESS);
    FUZZ_CHECK(records.size() == (length - kInterruptLengthSize) / kEventRecordSize);
    for (std::size_t k = 0; k < records.size(); ++k) {
        const std::size_t at = kInterruptLengthSize + k * kEventRecordSize;
        FUZZ_CHECK(records[k].eventId == le(received, at, 2));
        FUZZ_CHECK(records[k].lParam == static_cast<int32_t>(le(received, at + 2, 4)));
        FUZZ_CHECK(records[k].wParam == le(received, at + 6, 2));
    }
}

// The queue's documented rules, kept in a plain vector.
ZtStatus modelAppend(Records& model, const Records& records) {
    if (model.size() >= EventQueue::kCapacity) {
        return ZT_ERROR_QUEUE_OVERFLOW;
    }
    for (const TSEventQueueElement& record : records) {
        if (std::find(model.begin(), model.end(), record) == model.end()) {
            model.push_back(record);
        }
        if (model.size() >= EventQueue::kCapacity) {
            return ZT_ERROR_QUEUE_OVERFLOW;
        }
    }
    return model.empty() ? ZT_ERROR_QUEUE_EMPTY : ZT_SUCCESS;
}

void transfer(FuzzInput& input, EventQueue& queue, Records& model) {
    const std::span<const uint8_t> received = input.bytes(input.u16() % (kLargestTransfer + 1));
    Records records;
    const ZtStatus parsed = parseInterruptTransfer(received, records);
    checkDecoding(received, parsed, records);

    const ZtStatus queued = queueInterruptTransfer(queue, received);
    if (received.empty()) {
        FUZZ_CHECK(queued == (model.empty() ? ZT_ERROR_QUEUE_EMPTY : ZT_SUCCESS));
    } else if (parsed != ZT_SUCCESS) {
        FUZZ_CHECK(queued == parsed);
    } else {
        FUZZ_CHECK(queued == modelAppend(model, records));
    }
}

void takeMatching(FuzzInput& input, EventQueue& queue, Records& model) {
    // The high byte of the id widens it past 16 bits now and then: such ids never match.
    const auto id = static_cast<int32_t>(input.u8() == 0xFF ? 0x10000 | input.u16() : input.u16());
    const auto lParam = static_cast<int32_t>(input.u32());
    const auto wParam = static_cast<int32_t>(input.u16());
    const auto found = std::find_if(model.begin(), model.end(), [&](const auto& e) {
        return static_cast<int32_t>(e.eventId) == id &&
               (wParam == 0 || static_cast<int32_t>(e.wParam) == wParam) &&
               (lParam == 0 || e.lParam == lParam);
    });
    const auto taken = queue.takeMatching(id, lParam, wParam);
    if ((lParam == 0 && wParam == 0) || found == model.end()) {
        FUZZ_CHECK(!taken.has_value());
        return;
    }
    FUZZ_CHECK(taken.has_value() && *taken == *found);
    model.erase(found);
}

}  // namespace
}  // namespace tarvek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvek;
    fuzz::FuzzInput input(data, size);
    EventQueue queue;
    fuzz::Records model;
    while (!input.empty()) {
        switch (input.u8() % 3) {
            case 0:
                fuzz::transfer(input, queue, model);
                break;
            case 1: {
                const auto oldest = queue.takeOldest();
                FUZZ_CHECK(oldest.has_value() == !model.empty());
                if (oldest) {
                    FUZZ_CHECK(*oldest == model.front());
                    model.erase(model.begin());
                }
                break;
            }
            case 2:
                fuzz::takeMatching(input, queue, model);
                break;
        }
        FUZZ_CHECK(queue.size() == model.size() && queue.size() <= EventQueue::kCapacity);
    }
    return 0;
}
