// What a simulated instrument's requests change (its registers, pending event records, and raw
// and loopback transfers not read yet), the changes themselves, and their encoding for keeping
// them outside the process: whole, as a snapshot, or change by change, as a journal of what
// each request did. Replaying a request's changes on the state it ran on gives the state it
// left, so a process that saw an instrument before a request catches up by the request's
// changes alone.
//
// Numbers in the encoding are in the machine's own byte order: the encoding never leaves it.
// Every decode checks what it reads: an encoding from shared memory may hold anything.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace tarvek::transport::simulated {

// One event record queued on the interrupt pipe.
struct EventRecord {
    uint16_t id = 0;
    int32_t value = 0;
    uint16_t qualifier = 0;
    bool operator==(const EventRecord&) const = default;
};

// A register's content: its bytes, or a stall on every access.
struct RegisterContent {
    std::vector<uint8_t> bytes;
    bool stall = false;
    bool operator==(const RegisterContent&) const = default;
};

using RegisterKey = std::pair<uint16_t, uint16_t>;  // (id, channel) = (wValue, wIndex)

// The most completion records that an instrument keeps pending: what one interrupt transfer of
// the library (4090 bytes) carries, so that a poll always finds every pending completion. A
// completion beyond it pushes out the oldest one, which nobody waited for: a transaction that
// waits polls at once, and its record is the newest. Such drops are counted.
inline constexpr std::size_t PENDING_COMPLETION_LIMIT = 511;

// The part of an instrument that requests change. Every change goes through the members below,
// which keep `size` (the bytes of encodeState) and, while `journal` is set, append the change
// to it. A change that would make `size` exceed `capacity` is refused and changes nothing.
struct InstrumentState {
    std::map<RegisterKey, RegisterContent> registers;
    // Pending records: the file's events first, then the completions of requests; the last
    // `completions` of them are completions.
    std::deque<EventRecord> events;
    std::size_t completions = 0;
    std::deque<std::vector<uint8_t>> interruptIn;
    std::deque<std::vector<uint8_t>> bulkIn;  // raw transfers first, then loopback packets
    uint64_t droppedCompletions = 0;          // pushed out by PENDING_COMPLETION_LIMIT

    std::size_t size = 0;
    std::size_t capacity = std::numeric_limits<std::size_t>::max();
    std::vector<uint8_t>* journal = nullptr;

    // Makes the state that of a fresh instrument with these contents (not journalled).
    void reset(std::map<RegisterKey, RegisterContent> registers, std::deque<EventRecord> events,
               std::deque<std::vector<uint8_t>> interruptIn,
               std::deque<std::vector<uint8_t>> bulkIn);

    // The bytes that storing `bytes` under `key` and queueing a completion add to `size`.
    std::ptrdiff_t growthOfWrite(const RegisterKey& key, std::size_t bytes) const;
    std::size_t growthOfCompletion() const;
    bool fits(std::ptrdiff_t growth) const;

    void storeRegister(const RegisterKey& key, std::span<const uint8_t> bytes);
    // False when the record does not fit (only when nothing can be pushed out).
    bool queueCompletion(const EventRecord& record);
    void takeEvents(std::size_t count);
    // Take the first transfer of their queue and return it (none when empty).
    std::vector<uint8_t> takeInterruptIn();
    std::vector<uint8_t> takeBulkIn();
    // Queues loopback packets, all or none; false when they do not fit.
    bool queueBulkIn(std::vector<std::vector<uint8_t>> packets);

    // Applies the changes of `journal` (one or more requests' worth) in order. False when it
    // is not such an encoding or does not fit this state; the state is then unusable and must
    // be decoded afresh.
    bool apply(std::span<const uint8_t> journal);
};

// The whole state, as a snapshot; its size is `state.size`.
void encodeState(const InstrumentState& state, std::vector<uint8_t>& out);
// Replaces the contents of `state` (its capacity and journal stay) with what `encoded` holds;
// false, changing nothing, when `encoded` is not an encoding of encodeState.
bool decodeState(std::span<const uint8_t> encoded, InstrumentState& state);

}  // namespace tarvek::transport::simulated
