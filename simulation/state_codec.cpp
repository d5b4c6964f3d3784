// The changes of a simulated instrument's state, their journal and the snapshot encoding.
#include "simulation/state_codec.h"

#include <algorithm>
#include <cstring>

namespace tarvek::transport::simulated {

namespace {

// The fixed part of a snapshot: the counts of registers, events, completions and the two
// transfer queues, and the number of completions pushed out.
constexpr std::size_t FIXED_SIZE = 4 * 5 + 8;
// Nine bytes, the same as encodeState writes per register before its contents: a 16-bit id and a
// 16-bit channel, the stall byte, and the 32-bit length that putBytes prefixes. getCount also uses
// it as the least a register entry can take.
constexpr std::size_t REGISTER_OVERHEAD = 2 + 2 + 1 + 4;  // id, channel, stall, byte count
// putRecord writes each field on its own (16 + 32 + 16 bits), so a record always takes 8 bytes
// with no padding.
constexpr std::size_t EVENT_SIZE = 8;
constexpr std::size_t TRANSFER_OVERHEAD = 4;  // byte count

// The tag byte that starts each journal entry. Values start at 1, so a zero byte, like any value
// not listed, reaches the default case of apply and fails the replay.
enum class Change : uint8_t {
    StoreRegister = 1,
    QueueCompletion,
    TakeEvents,
    TakeInterruptIn,
    TakeBulkIn,
    QueueBulkIn,
};

// Copies the value's bytes in the machine's own order. Only integers and Change are passed, so the
// bytes are all of the value.
template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

void putBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    put<uint32_t>(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void putRecord(std::vector<uint8_t>& out, const EventRecord& record) {
    put<uint16_t>(out, record.id);
    put<int32_t>(out, record.value);
    put<uint16_t>(out, record.qualifier);
}

// A 32-bit count, then each transfer with its own length. queueSize counts the transfers, and
// FIXED_SIZE holds the count.
void putQueue(std::vector<uint8_t>& out, const std::deque<std::vector<uint8_t>>& queue) {
    put<uint32_t>(out, static_cast<uint32_t>(queue.size()));
    for (const auto& transfer : queue) {
        putBytes(out, transfer);
    }
}

// Reads an encoding front to back; every read past its end fails the whole decoding.
class Decoder {
  public:
    explicit Decoder(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    template <typename T>
    bool get(T& value) {
        if (bytes_.size() < sizeof value) {
            return false;
        }
        // memcpy rather than a cast: the bytes may sit at any offset, with no alignment for T.
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_ = bytes_.subspan(sizeof value);
        return true;
    }
    bool getBytes(std::vector<uint8_t>& out) {
        uint32_t size = 0;
        // The length is checked against the bytes left before any are copied, so a wrong length
        // fails here and never reads past the end.
        if (!get(size) || bytes_.size() < size) {
            return false;
        }
        out.assign(bytes_.begin(), bytes_.begin() + size);
        bytes_ = bytes_.subspan(size);
        return true;
    }
    bool getRecord(EventRecord& record) {
        return get(record.id) && get(record.value) && get(record.qualifier);
    }
    // A count of items of at least `itemSize` bytes each: never more than the bytes left hold,
    // so that a wrong count cannot make the reader reserve or loop without end.
    bool getCount(uint32_t& count, std::size_t itemSize) {
        // For example, with 100 bytes left and items of at least 4 bytes, a count up to 25 passes
        // and 26 fails. That is why a count read from shared memory never drives a large reserve
        // or a long loop.
        return get(count) && count <= bytes_.size() / itemSize;
    }
    bool getQueue(std::deque<std::vector<uint8_t>>& queue) {
        uint32_t count = 0;
        if (!getCount(count, TRANSFER_OVERHEAD)) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            // On failure the queue keeps a partly read element. decodeState only reads into
            // locals, so the half-read queue never reaches a state.
            if (!getBytes(queue.emplace_back())) {
                return false;
            }
        }
        return true;
    }
    bool atEnd() const { return bytes_.empty(); }

  private:
    std::span<const uint8_t> bytes_;
};

std::size_t queueSize(const std::deque<std::vector<uint8_t>>& queue) {
    std::size_t size = 0;
    for (const auto& transfer : queue) {
        size += TRANSFER_OVERHEAD + transfer.size();
    }
    return size;
}

// Takes the first transfer of `queue`, one of the queues of `state`, journalled as `change`.
std::vector<uint8_t> takeFront(InstrumentState& state, std::deque<std::vector<uint8_t>>& queue,
                               Change change) {
    // An empty queue journals nothing. apply checks for emptiness itself, so a replay that finds
    // the queue empty is reported as a mismatch.
    if (queue.empty()) {
        return {};
    }
    // The size goes down by what the transfer took in putQueue, and this must happen while front()
    // is still the transfer.
    state.size -= TRANSFER_OVERHEAD + queue.front().size();
    std::vector<uint8_t> front = std::move(queue.front());
    queue.pop_front();
    if (state.journal != nullptr) {
        put(*state.journal, change);
    }
    return front;
}

// Mirrors encodeState byte for byte. FIXED_SIZE covers its five 32-bit counts and the 64-bit drop
// count, and completions need no bytes of their own, so `size` always equals the snapshot's
// length.
std::size_t sizeOf(const InstrumentState& state) {
    std::size_t size = FIXED_SIZE + state.events.size() * EVENT_SIZE +
                       queueSize(state.interruptIn) + queueSize(state.bulkIn);
    for (const auto& [key, content] : state.registers) {
        size += REGISTER_OVERHEAD + content.bytes.size();
    }
    return size;
}

}  // namespace

// Sets completions and droppedCompletions to zero. decodeState sets them again afterwards, and
// neither changes `size`.
void InstrumentState::reset(std::map<RegisterKey, RegisterContent> newRegisters,
                            std::deque<EventRecord> newEvents,
                            std::deque<std::vector<uint8_t>> newInterruptIn,
                            std::deque<std::vector<uint8_t>> newBulkIn) {
    registers = std::move(newRegisters);
    events = std::move(newEvents);
    completions = 0;
    interruptIn = std::move(newInterruptIn);
    bulkIn = std::move(newBulkIn);
    droppedCompletions = 0;
    size = sizeOf(*this);
}

// Can be negative when a register shrinks. Example: a 4-byte register rewritten with 10 bytes
// under the limit gives (9+10) − (9+4) + 8 = 14.
std::ptrdiff_t InstrumentState::growthOfWrite(const RegisterKey& key, std::size_t bytes) const {
    const auto found = registers.find(key);
    const std::size_t before =
        found == registers.end() ? 0 : REGISTER_OVERHEAD + found->second.bytes.size();
    return static_cast<std::ptrdiff_t>(REGISTER_OVERHEAD + bytes) -
           static_cast<std::ptrdiff_t>(before) + static_cast<std::ptrdiff_t>(growthOfCompletion());
}

std::size_t InstrumentState::growthOfCompletion() const {
    // At the limit a new completion pushes out the oldest one, so `size` does not grow.
    return completions >= PENDING_COMPLETION_LIMIT ? 0 : EVENT_SIZE;
}

bool InstrumentState::fits(std::ptrdiff_t growth) const {
    // Growth of zero or less always fits. Otherwise `size <= capacity` is tested first, so that
    // `capacity - size` cannot wrap. Example: capacity 1 MiB, size 1 MiB − 10 and growth 14 give
    // false.
    return growth <= 0 || (size <= capacity && static_cast<std::size_t>(growth) <= capacity - size);
}

// Checks no capacity: callers weigh growthOfWrite with fits first. A stored register never stalls.
void InstrumentState::storeRegister(const RegisterKey& key, std::span<const uint8_t> bytes) {
    auto [place, added] = registers.try_emplace(key);
    if (!added) {
        size -= REGISTER_OVERHEAD + place->second.bytes.size();
    }
    place->second = RegisterContent{.bytes = {bytes.begin(), bytes.end()}, .stall = false};
    size += REGISTER_OVERHEAD + bytes.size();
    if (journal != nullptr) {
        put(*journal, Change::StoreRegister);
        put<uint16_t>(*journal, key.first);
        put<uint16_t>(*journal, key.second);
        putBytes(*journal, bytes);
    }
}

bool InstrumentState::queueCompletion(const EventRecord& record) {
    if (!fits(static_cast<std::ptrdiff_t>(growthOfCompletion()))) {
        return false;
    }
    // The completions are the last `completions` events, so `end() - completions` is the oldest
    // one. With 3 file events and 511 completions it erases index 3.
    if (completions >= PENDING_COMPLETION_LIMIT) {
        // The oldest completion: the file's events before it stay.
        events.erase(events.end() - static_cast<std::ptrdiff_t>(completions));
        --completions;
        ++droppedCompletions;
        size -= EVENT_SIZE;
    }
    // Only the record is journalled. A replay on the same state repeats the push-out, because it
    // sees the same completions count.
    events.push_back(record);
    ++completions;
    size += EVENT_SIZE;
    if (journal != nullptr) {
        put(*journal, Change::QueueCompletion);
        putRecord(*journal, record);
    }
    return true;
}

// Takes from the front, the file's events first. Completions are clamped to what is left: with 5
// events (2 of them completions), taking 4 leaves 1 event and 1 completion.
void InstrumentState::takeEvents(std::size_t count) {
    count = std::min(count, events.size());
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count));
    completions = std::min(completions, events.size());
    size -= count * EVENT_SIZE;
    if (journal != nullptr) {
        put(*journal, Change::TakeEvents);
        put<uint32_t>(*journal, static_cast<uint32_t>(count));
    }
}

std::vector<uint8_t> InstrumentState::takeInterruptIn() {
    return takeFront(*this, interruptIn, Change::TakeInterruptIn);
}

std::vector<uint8_t> InstrumentState::takeBulkIn() {
    return takeFront(*this, bulkIn, Change::TakeBulkIn);
}

// The growth is summed and checked before anything changes, which makes it all or none.
bool InstrumentState::queueBulkIn(std::vector<std::vector<uint8_t>> packets) {
    std::size_t growth = 0;
    for (const auto& packet : packets) {
        growth += TRANSFER_OVERHEAD + packet.size();
    }
    if (!fits(static_cast<std::ptrdiff_t>(growth))) {
        return false;
    }
    // Journalled before the packets are moved into bulkIn, since the move empties them.
    if (journal != nullptr) {
        put(*journal, Change::QueueBulkIn);
        put<uint32_t>(*journal, static_cast<uint32_t>(packets.size()));
        for (const auto& packet : packets) {
            putBytes(*journal, packet);
        }
    }
    size += growth;
    for (auto& packet : packets) {
        bulkIn.push_back(std::move(packet));
    }
    return true;
}

// The journal and capacity are restored after the loop. The loop only breaks and never returns, so
// every path restores them.
bool InstrumentState::apply(std::span<const uint8_t> changes) {
    // A replay makes the changes that another process made and journalled: they are not
    // journalled again, and the other process already checked them against the capacity.
    std::vector<uint8_t>* const ownJournal = std::exchange(journal, nullptr);
    const std::size_t ownCapacity =
        std::exchange(capacity, std::numeric_limits<std::size_t>::max());
    Decoder decoder(changes);
    bool ok = true;
    std::vector<uint8_t> bytes;
    // Entries run back to back until the bytes are used up. Any entry that fails stops the replay
    // at once.
    while (ok && !decoder.atEnd()) {
        Change change{};
        if (!decoder.get(change)) {
            ok = false;
            break;
        }
        switch (change) {
            case Change::StoreRegister: {
                RegisterKey key;
                ok = decoder.get(key.first) && decoder.get(key.second) && decoder.getBytes(bytes);
                if (ok) {
                    storeRegister(key, bytes);
                }
                break;
            }
            case Change::QueueCompletion: {
                EventRecord record;
                // With capacity lifted, the fits test cannot refuse, so this fails only on a bad
                // record.
                ok = decoder.getRecord(record) && queueCompletion(record);
                break;
            }
            case Change::TakeEvents: {
                uint32_t count = 0;
                // takeEvents would clamp a count that is too large. Rejecting it here exposes a
                // journal that does not match this state.
                ok = decoder.get(count) && count <= events.size();
                if (ok) {
                    takeEvents(count);
                }
                break;
            }
            case Change::TakeInterruptIn:
                // The emptiness is tested before the take. Taking from an empty queue changes
                // nothing.
                ok = !interruptIn.empty();
                (void)takeInterruptIn();
                break;
            case Change::TakeBulkIn:
                ok = !bulkIn.empty();
                (void)takeBulkIn();
                break;
            case Change::QueueBulkIn: {
                uint32_t count = 0;
                ok = decoder.getCount(count, TRANSFER_OVERHEAD);
                // Packets are made only after getCount has bounded the count by the bytes left.
                std::vector<std::vector<uint8_t>> packets(ok ? count : 0);
                for (auto& packet : packets) {
                    ok = ok && decoder.getBytes(packet);
                }
                ok = ok && queueBulkIn(std::move(packets));
                break;
            }
            default:
                ok = false;
                break;
        }
    }
    journal = ownJournal;
    capacity = ownCapacity;
    return ok;
}

// Reserves exactly `size`, because sizeOf mirrors this layout. The field order must stay the same
// as in decodeState.
void encodeState(const InstrumentState& state, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(state.size);
    put<uint32_t>(out, static_cast<uint32_t>(state.registers.size()));
    for (const auto& [key, content] : state.registers) {
        put<uint16_t>(out, key.first);
        put<uint16_t>(out, key.second);
        put<uint8_t>(out, content.stall ? 1 : 0);
        putBytes(out, content.bytes);
    }
    put<uint32_t>(out, static_cast<uint32_t>(state.events.size()));
    for (const EventRecord& record : state.events) {
        putRecord(out, record);
    }
    put<uint32_t>(out, static_cast<uint32_t>(state.completions));
    put<uint64_t>(out, state.droppedCompletions);
    putQueue(out, state.interruptIn);
    putQueue(out, state.bulkIn);
}

// Decodes into locals, so a failure at any point leaves `state` as it was.
bool decodeState(std::span<const uint8_t> encoded, InstrumentState& state) {
    Decoder decoder(encoded);
    std::map<RegisterKey, RegisterContent> registers;
    std::deque<EventRecord> events;
    std::deque<std::vector<uint8_t>> interruptIn;
    std::deque<std::vector<uint8_t>> bulkIn;
    uint32_t count = 0;
    if (!decoder.getCount(count, REGISTER_OVERHEAD)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        RegisterKey key;
        uint8_t stall = 0;
        RegisterContent content;
        if (!decoder.get(key.first) || !decoder.get(key.second) || !decoder.get(stall) ||
            !decoder.getBytes(content.bytes)) {
            return false;
        }
        content.stall = stall != 0;
        registers[key] = std::move(content);
    }
    if (!decoder.getCount(count, EVENT_SIZE)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!decoder.getRecord(events.emplace_back())) {
            return false;
        }
    }
    uint32_t completions = 0;
    uint64_t dropped = 0;
    // `completions` may not exceed events or the limit. Otherwise queueCompletion's `end() -
    // completions` would point before the first event. atEnd rejects trailing bytes.
    if (!decoder.get(completions) || completions > events.size() ||
        completions > PENDING_COMPLETION_LIMIT || !decoder.get(dropped) ||
        !decoder.getQueue(interruptIn) || !decoder.getQueue(bulkIn) || !decoder.atEnd()) {
        return false;
    }
    // reset recomputes `size` and zeroes the counters, so the decoded counters are set only
    // afterwards. capacity and journal are left untouched.
    state.reset(std::move(registers), std::move(events), std::move(interruptIn), std::move(bulkIn));
    state.completions = completions;
    state.droppedCompletions = dropped;
    return true;
}

}  // namespace tarvek::transport::simulated
