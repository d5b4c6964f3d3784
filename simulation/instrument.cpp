// A simulated instrument's answers on endpoint 0 and its pipes.
#include "simulation/instrument.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "simulation/descriptors.h"

namespace tarvek::transport::simulated {
namespace {

// Bit 7 of bmRequestType: set when data flows from the device to the host.
constexpr uint8_t DIRECTION_IN = 0x80;
// Bits 5 and 6 of bmRequestType give the request's type; class requests (0x20) fall to the default
// branch of control and stall.
constexpr uint8_t TYPE_MASK = 0x60;
constexpr uint8_t TYPE_STANDARD = 0x00;
constexpr uint8_t TYPE_VENDOR = 0x40;

// Standard request codes of USB chapter 9; any other standard request stalls in standardRequest.
constexpr uint8_t GET_STATUS = 0;
constexpr uint8_t CLEAR_FEATURE = 1;
constexpr uint8_t SET_FEATURE = 3;
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t GET_CONFIGURATION = 8;
constexpr uint8_t SET_CONFIGURATION = 9;
constexpr uint8_t GET_INTERFACE = 10;
constexpr uint8_t SET_INTERFACE = 11;

constexpr std::size_t BULK_SHORT_HEADER = 4;
constexpr std::size_t BULK_LONG_HEADER = 8;
// The largest value a 16-bit length word holds. The event transfer and the short loopback packet
// are both limited by it.
constexpr std::size_t LENGTH_FIELD_MAX = std::numeric_limits<uint16_t>::max();
// Set in the fourth header word of an 8-byte-header packet when another packet of the same reply
// follows.
constexpr uint16_t MORE_PACKETS_FOLLOW = 0x0001;

// Writes only the low 16 bits, so callers clamp first: 70000 would be written as 4464.
void putLe16(std::vector<uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// The cast keeps the two's-complement bits, so -1 is written as FF FF FF FF.
void putLe32(std::vector<uint8_t>& out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
}

ControlReply stall() {
    return ControlReply{.stalled = true, .data = {}};
}

// A device sends at most wLength bytes, so the reply is cut to it. Asking for an 18-byte device
// descriptor with wLength 8 returns its first 8 bytes.
ControlReply answer(std::vector<uint8_t> data, uint16_t wLength) {
    if (data.size() > wLength) {
        data.resize(wLength);
    }
    return ControlReply{.stalled = false, .data = std::move(data)};
}

// Bytes beyond the reader's buffer are dropped for good, not kept for a later read.
InTransfer delivered(std::vector<uint8_t> data, uint32_t maxLength) {
    if (data.size() > maxLength) {
        data.resize(maxLength);
    }
    return InTransfer{.kind = InTransfer::Kind::Data, .data = std::move(data)};
}

}  // namespace

bool isCarrier(uint16_t product) {
    return product == 0x0009 || product == 0x0010;
}

// The config's registers are copied and extended, so config_ keeps what the bus file said. A
// carrier gets a built scan block only when the file gives no register (0x2200, 0), so the file's
// block wins.
Instrument::Instrument(InstrumentConfig config) : config_(std::move(config)) {
    std::map<RegisterKey, RegisterContent> registers = config_.registers;
    const RegisterKey scanKey{CARRIER_SCAN_ID, 0};
    if (isCarrier(config_.product) && !registers.contains(scanKey)) {
        registers[scanKey] = RegisterContent{.bytes = buildCarrierScan(config_), .stall = false};
    }
    std::deque<std::vector<uint8_t>> bulkIn;
    // Bulk IN transfers from the file are queued only in loopback mode. Otherwise 0x81 does not
    // exist and they are ignored.
    if (config_.bulk == BulkMode::Loopback) {
        bulkIn.assign(config_.bulkIn.begin(), config_.bulkIn.end());
    }
    state_.reset(std::move(registers), {config_.events.begin(), config_.events.end()},
                 {config_.interruptIn.begin(), config_.interruptIn.end()}, std::move(bulkIn));
}

std::array<uint8_t, 18> Instrument::deviceDescriptor() const {
    return buildDeviceDescriptor(config_);
}

std::vector<uint8_t> Instrument::configurationDescriptor() const {
    return buildConfigurationDescriptor(config_);
}

std::optional<std::vector<uint8_t>> Instrument::stringDescriptor(uint8_t index) const {
    if (index == 0) {
        return buildLanguageTable();
    }
    // With no model there is no product string, so index 1 stalls like an unknown index.
    if (index == PRODUCT_STRING_INDEX && config_.model) {
        return buildStringDescriptor(*config_.model);
    }
    if (index == SERIAL_STRING_INDEX) {
        return buildStringDescriptor(config_.serial);
    }
    return std::nullopt;
}

ControlReply Instrument::control(const SetupPacket& setup, std::span<const uint8_t> dataOut) {
    // Only the type bits choose the handler; the direction bit is checked inside each handler.
    switch (setup.requestType & TYPE_MASK) {
        case TYPE_STANDARD:
            return standardRequest(setup);
        case TYPE_VENDOR: {
            ControlReply reply = vendorRequest(setup, dataOut);
            // The listener is called only after vendorRequest has returned and released mutex_,
            // because notifyListener must run outside the lock.
            if (!reply.stalled) {
                notifyListener();  // a completion record is waiting on 0x83
            }
            return reply;
        }
        default:
            return stall();
    }
}

ControlReply Instrument::standardRequest(const SetupPacket& setup) const {
    const bool in = (setup.requestType & DIRECTION_IN) != 0;
    if (in && setup.request == GET_DESCRIPTOR) {
        // wValue holds the descriptor type in its high byte and the index in its low byte.
        const auto type = static_cast<uint8_t>(setup.value >> 8);
        const auto index = static_cast<uint8_t>(setup.value & 0xFF);
        if (type == DESCRIPTOR_TYPE_DEVICE) {
            const auto device = deviceDescriptor();
            return answer({device.begin(), device.end()}, setup.length);
        }
        // The device has one configuration, so any other index stalls.
        if (type == DESCRIPTOR_TYPE_CONFIGURATION && index == 0) {
            return answer(configurationDescriptor(), setup.length);
        }
        if (type == DESCRIPTOR_TYPE_STRING) {
            auto text = stringDescriptor(index);
            return text ? answer(std::move(*text), setup.length) : stall();
        }
        return stall();
    }
    if (in && setup.request == GET_STATUS) {
        return answer({0, 0}, setup.length);
    }
    if (in && setup.request == GET_CONFIGURATION) {
        // The device always reports configuration 1 as selected, whatever SET_CONFIGURATION asked
        // for.
        return answer({1}, setup.length);
    }
    if (in && setup.request == GET_INTERFACE) {
        return answer({0}, setup.length);
    }
    // These host-to-device requests are accepted and change nothing in the model.
    if (!in && (setup.request == SET_CONFIGURATION || setup.request == SET_INTERFACE ||
                setup.request == CLEAR_FEATURE || setup.request == SET_FEATURE)) {
        // A default reply is neither stalled nor carrying data: a successful status stage.
        return ControlReply{};
    }
    return stall();
}

ControlReply Instrument::vendorRequest(const SetupPacket& setup, std::span<const uint8_t> dataOut) {
    if (setup.request != VENDOR_REQUEST) {
        return stall();
    }
    // A register is addressed by the pair wValue and wIndex.
    const RegisterKey key{setup.value, setup.index};
    std::lock_guard guard(mutex_);
    const auto found = state_.registers.find(key);
    // A register marked to stall refuses both reads and writes.
    const bool marked = found != state_.registers.end() && found->second.stall;
    // A request whose outcome (the register and its completion record) would not fit stalls.
    const auto completionGrowth = static_cast<std::ptrdiff_t>(state_.growthOfCompletion());
    ControlReply reply;
    if ((setup.requestType & DIRECTION_IN) != 0) {
        // An IN request must also leave room for its completion record, even though reading a
        // register stores nothing.
        if (found == state_.registers.end() || marked || !state_.fits(completionGrowth)) {
            return stall();
        }
        // The register's bytes are copied and cut to wLength; the stored register is left whole.
        reply = answer(found->second.bytes, setup.length);
    } else {
        if (marked) {
            return stall();
        }
        if (dataOut.empty()) {  // without data the write is a command and stores nothing
            if (!state_.fits(completionGrowth)) {
                return stall();
            }
        } else {
            // A write must leave room for the register's new size and for its completion record
            // together, as growthOfWrite computes for this key.
            if (!state_.fits(state_.growthOfWrite(key, dataOut.size()))) {
                return stall();
            }
            // A write with data replaces the register under this key, creating it when it was
            // missing.
            state_.storeRegister(key, dataOut);
        }
    }
    (void)state_.queueCompletion(EventRecord{
        .id = COMPLETION_EVENT_ID, .value = config_.acknowledge, .qualifier = setup.value});
    // An OUT request returns an empty reply, which is not stalled.
    return reply;
}

// The interrupt endpoint always exists; the bulk pair exists only in loopback mode.
bool Instrument::hasEndpoint(uint8_t endpoint) const {
    if (endpoint == INTERRUPT_IN_ENDPOINT) {
        return true;
    }
    return config_.bulk == BulkMode::Loopback &&
           (endpoint == BULK_IN_ENDPOINT || endpoint == BULK_OUT_ENDPOINT);
}

InTransfer Instrument::readIn(uint8_t endpoint, uint32_t maxLength) {
    // 0x02 exists but is an OUT endpoint, so reading it is treated as reading a missing endpoint.
    if (!hasEndpoint(endpoint) || endpoint == BULK_OUT_ENDPOINT) {
        return InTransfer{.kind = InTransfer::Kind::NoEndpoint, .data = {}};
    }
    std::lock_guard guard(mutex_);
    if (endpoint == BULK_IN_ENDPOINT) {
        if (state_.bulkIn.empty()) {
            // A default InTransfer is Nothing, so the reader keeps waiting until its time-out.
            return InTransfer{};
        }
        return delivered(state_.takeBulkIn(), maxLength);
    }
    // Raw interrupt transfers from the file are delivered before any event record.
    if (!state_.interruptIn.empty()) {
        return delivered(state_.takeInterruptIn(), maxLength);
    }
    if (!state_.events.empty()) {
        // When even one record exceeds maxLength, takeEventTransfer still takes one record, and
        // delivered then cuts it.
        return delivered(takeEventTransfer(maxLength), maxLength);
    }
    if (config_.interruptIdle == InterruptIdle::ZeroLength) {
        return InTransfer{.kind = InTransfer::Kind::Data, .data = {}};
    }
    return InTransfer{};
}

// All pending records in one transfer, limited to whole records that the reader's buffer and
// the 16-bit length word can hold, so that no record is lost to a short buffer.
std::vector<uint8_t> Instrument::takeEventTransfer(uint32_t maxLength) {
    // Worked example: maxLength 64 gives fit (64-2)/8 = 7 records. maxLength 5 gives fit 0, raised
    // to 1 record of 10 bytes. maxLength 100000 is held to 65535, so fit is 8191.
    const std::size_t room = std::min<std::size_t>(maxLength, LENGTH_FIELD_MAX);
    const std::size_t fit =
        room > INTERRUPT_LENGTH_SIZE ? (room - INTERRUPT_LENGTH_SIZE) / EVENT_RECORD_SIZE : 0;
    const std::size_t count = std::min(state_.events.size(), std::max<std::size_t>(fit, 1));
    std::vector<uint8_t> transfer;
    transfer.reserve(INTERRUPT_LENGTH_SIZE + count * EVENT_RECORD_SIZE);
    // The length word counts itself and the records: three records give 2 + 24 = 26.
    putLe16(transfer, INTERRUPT_LENGTH_SIZE + count * EVENT_RECORD_SIZE);
    for (std::size_t i = 0; i < count; ++i) {
        const EventRecord& record = state_.events[i];
        // Each record takes 2 + 4 + 2 bytes, which matches EVENT_RECORD_SIZE.
        putLe16(transfer, record.id);
        putLe32(transfer, record.value);
        putLe16(transfer, record.qualifier);
    }
    // Only the records written here are removed; the rest stay first in line for the next read.
    state_.takeEvents(count);
    return transfer;
}

bool Instrument::writeOut(uint8_t endpoint, std::span<const uint8_t> data) {
    // A missing bulk pair (bulk mode None) refuses the write, as a real device without 0x02 would.
    if (endpoint != BULK_OUT_ENDPOINT || !hasEndpoint(endpoint)) {
        return false;
    }
    // A block shorter than its header carries no class: accepted, like any transfer, and
    // answered with nothing.
    if (data.size() < BULK_SHORT_HEADER) {
        return true;
    }
    // The reply's length comes from the transfer, not from the block's length word, which
    // holds only 16 bits and may disagree with what arrived.
    const auto classId = static_cast<uint16_t>(data[2] | (data[3] << 8));
    bool taken = false;
    {
        std::lock_guard guard(mutex_);
        // The reply packets are built under the lock and queued as one reply. queueBulkIn's
        // refusal, when there is no room, is what the caller gets back.
        taken = state_.queueBulkIn(loopbackReply(classId, data.subspan(BULK_SHORT_HEADER)));
    }
    // The listener is called outside the lock, and only when a reply was queued.
    if (taken) {
        notifyListener();
    }
    return taken;
}

std::vector<std::vector<uint8_t>> Instrument::loopbackReply(
    uint16_t classId, std::span<const uint8_t> payload) const {
    std::vector<std::vector<uint8_t>> packets;
    // Any bulkHeader other than 8, not only 4, uses the single short-header packet.
    if (config_.bulkHeader != BULK_LONG_HEADER) {
        // One packet whose length word must count it whole: data beyond what 16 bits can
        // describe is cut rather than sent under a wrong length.
        const std::size_t size = std::min(payload.size(), LENGTH_FIELD_MAX - BULK_SHORT_HEADER);
        std::vector<uint8_t> packet;
        packet.reserve(BULK_SHORT_HEADER + size);
        putLe16(packet, BULK_SHORT_HEADER + size);
        putLe16(packet, classId);
        packet.insert(packet.end(), payload.begin(), payload.begin() + static_cast<long>(size));
        packets.push_back(std::move(packet));
        return packets;
    }
    // 4096 - 8 = 4088 payload bytes per packet.
    constexpr std::size_t piece = BULK_PACKET_LIMIT - BULK_LONG_HEADER;
    std::size_t offset = 0;
    std::size_t sequence = 0;
    // A do-while, so an empty payload still yields one 8-byte packet with no continuation flag.
    do {
        // Worked example: a 10000-byte payload gives pieces of 4088, 4088 and 1824 bytes. Their
        // length words are 4096, 4096 and 1832, their sequences 0, 1 and 2, and their flags 1, 1
        // and 0.
        const std::size_t size = std::min(piece, payload.size() - offset);
        const bool more = offset + size < payload.size();
        std::vector<uint8_t> packet;
        packet.reserve(BULK_LONG_HEADER + size);
        putLe16(packet, BULK_LONG_HEADER + size);
        putLe16(packet, classId);
        // Past 65535 packets the sequence stays at 65535 rather than wrapping to 0.
        putLe16(packet, std::min<std::size_t>(sequence, LENGTH_FIELD_MAX));
        putLe16(packet, more ? MORE_PACKETS_FOLLOW : 0);
        const auto first = payload.begin() + static_cast<long>(offset);
        packet.insert(packet.end(), first, first + static_cast<long>(size));
        packets.push_back(std::move(packet));
        offset += size;
        ++sequence;
    } while (offset < payload.size());
    return packets;
}

void Instrument::setDataListener(std::function<void()> listener) {
    std::lock_guard guard(mutex_);
    dataListener_ = std::move(listener);
}

// The listener is copied under the lock and called after it, so the listener may take locks that
// are outer to this instrument's.
void Instrument::notifyListener() {
    std::function<void()> listener;
    {
        std::lock_guard guard(mutex_);
        listener = dataListener_;
    }
    if (listener) {
        listener();
    }
}

void Instrument::keepStateOf(Instrument& previous) {
    // Without this check, scoped_lock would lock the same mutex twice.
    if (&previous == this) {
        return;
    }
    {
        // scoped_lock takes both mutexes without deadlock, whichever order another thread uses.
        std::scoped_lock guard(mutex_, previous.mutex_);
        InstrumentState& before = previous.state_;
        const RegisterKey scanKey{CARRIER_SCAN_ID, 0};
        // This instrument's own scan block, built from the new file's slots, is kept aside before
        // the previous registers replace its own.
        std::optional<RegisterContent> scan;
        if (const auto own = state_.registers.find(scanKey);
            isCarrier(config_.product) && own != state_.registers.end()) {
            scan = own->second;
        }
        std::map<RegisterKey, RegisterContent> registers = std::move(before.registers);
        // A carrier drops the previous scan block. When no own block exists, none is put back.
        if (isCarrier(config_.product)) {
            registers.erase(scanKey);
            if (scan) {
                registers[scanKey] = std::move(*scan);
            }
        }
        // Unread loopback replies carry over only if the new config still has the bulk pair.
        std::deque<std::vector<uint8_t>> bulkIn;
        if (config_.bulk == BulkMode::Loopback) {
            bulkIn = std::move(before.bulkIn);
        }
        // The completion counters are read before reset and written after it, so they continue
        // from the previous instrument.
        const std::size_t completions = before.completions;
        const uint64_t dropped = before.droppedCompletions;
        state_.reset(std::move(registers), std::move(before.events), std::move(before.interruptIn),
                     std::move(bulkIn));
        state_.completions = completions;
        state_.droppedCompletions = dropped;
        // The previous instrument is left empty, so nothing it held is delivered twice.
        before.reset({}, {}, {}, {});
    }
    // Carried-over records and transfers may be readable now, so waiting readers look again.
    notifyListener();
}

void Instrument::encodeState(std::vector<uint8_t>& out) const {
    std::lock_guard guard(mutex_);
    simulated::encodeState(state_, out);
}

bool Instrument::decodeState(std::span<const uint8_t> encoded) {
    {
        std::lock_guard guard(mutex_);
        // On failure the listener is not called, since the header promises that nothing changed.
        if (!simulated::decodeState(encoded, state_)) {
            return false;
        }
    }
    notifyListener();
    return true;
}

std::size_t Instrument::stateSize() const {
    std::lock_guard guard(mutex_);
    return state_.size;
}

uint64_t Instrument::droppedCompletions() const {
    std::lock_guard guard(mutex_);
    return state_.droppedCompletions;
}

// The limit is only checked on later requests; state already held beyond it is kept.
void Instrument::setCapacity(std::size_t bytes) {
    std::lock_guard guard(mutex_);
    state_.capacity = bytes;
}

void Instrument::journalInto(std::vector<uint8_t>* journal) {
    std::lock_guard guard(mutex_);
    // Only the pointer is stored; the vector is appended to under this instrument's lock whenever
    // the state changes.
    state_.journal = journal;
}

bool Instrument::applyChanges(std::span<const uint8_t> journal) {
    bool applied = false;
    {
        std::lock_guard guard(mutex_);
        applied = state_.apply(journal);
    }
    // The listener is called even when apply fails, so readers always look again after this call.
    notifyListener();
    return applied;
}

}  // namespace tarvek::transport::simulated
