// A simulated instrument's answers on endpoint 0 and its pipes.
#include "simulation/instrument.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "simulation/descriptors.h"

namespace tarvek::transport::simulated {
namespace {

constexpr uint8_t DIRECTION_IN = 0x80;
constexpr uint8_t TYPE_MASK = 0x60;
constexpr uint8_t TYPE_STANDARD = 0x00;
constexpr uint8_t TYPE_VENDOR = 0x40;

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
constexpr std::size_t LENGTH_FIELD_MAX = std::numeric_limits<uint16_t>::max();
constexpr uint16_t MORE_PACKETS_FOLLOW = 0x0001;

void putLe16(std::vector<uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void putLe32(std::vector<uint8_t>& out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
}

ControlReply stall() {
    return ControlReply{.stalled = true, .data = {}};
}

ControlReply answer(std::vector<uint8_t> data, uint16_t wLength) {
    if (data.size() > wLength) {
        data.resize(wLength);
    }
    return ControlReply{.stalled = false, .data = std::move(data)};
}

InTransfer delivered(std::vector<uint8_t> data, uint32_t maxLength) {
    if (data.size() > maxLength) {
        data.resize(maxLength);
    }
    return InTransfer{.kind = InTransfer::Kind::Data, .data = std::move(data)};
}

std::vector<uint8_t> takeFront(std::deque<std::vector<uint8_t>>& queue) {
    std::vector<uint8_t> front = std::move(queue.front());
    queue.pop_front();
    return front;
}

}  // namespace

bool isCarrier(uint16_t product) {
    return product == 0x0009 || product == 0x0010;
}

Instrument::Instrument(InstrumentConfig config)
    : config_(std::move(config)),
      registers_(config_.registers),
      pendingEvents_(config_.events.begin(), config_.events.end()),
      interruptIn_(config_.interruptIn.begin(), config_.interruptIn.end()) {
    if (config_.bulk == BulkMode::Loopback) {
        bulkIn_.assign(config_.bulkIn.begin(), config_.bulkIn.end());
    }
    const RegisterKey scanKey{CARRIER_SCAN_ID, 0};
    if (isCarrier(config_.product) && !registers_.contains(scanKey)) {
        registers_[scanKey] = RegisterContent{.bytes = buildCarrierScan(config_), .stall = false};
    }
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
    if (index == PRODUCT_STRING_INDEX && config_.model) {
        return buildStringDescriptor(*config_.model);
    }
    if (index == SERIAL_STRING_INDEX) {
        return buildStringDescriptor(config_.serial);
    }
    return std::nullopt;
}

ControlReply Instrument::control(const SetupPacket& setup, std::span<const uint8_t> dataOut) {
    switch (setup.requestType & TYPE_MASK) {
        case TYPE_STANDARD:
            return standardRequest(setup);
        case TYPE_VENDOR: {
            ControlReply reply = vendorRequest(setup, dataOut);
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
        const auto type = static_cast<uint8_t>(setup.value >> 8);
        const auto index = static_cast<uint8_t>(setup.value & 0xFF);
        if (type == DESCRIPTOR_TYPE_DEVICE) {
            const auto device = deviceDescriptor();
            return answer({device.begin(), device.end()}, setup.length);
        }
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
        return answer({1}, setup.length);
    }
    if (in && setup.request == GET_INTERFACE) {
        return answer({0}, setup.length);
    }
    if (!in && (setup.request == SET_CONFIGURATION || setup.request == SET_INTERFACE ||
                setup.request == CLEAR_FEATURE || setup.request == SET_FEATURE)) {
        return ControlReply{};
    }
    return stall();
}

ControlReply Instrument::vendorRequest(const SetupPacket& setup, std::span<const uint8_t> dataOut) {
    if (setup.request != VENDOR_REQUEST) {
        return stall();
    }
    const RegisterKey key{setup.value, setup.index};
    std::lock_guard guard(mutex_);
    const auto found = registers_.find(key);
    const bool marked = found != registers_.end() && found->second.stall;
    ControlReply reply;
    if ((setup.requestType & DIRECTION_IN) != 0) {
        if (found == registers_.end() || marked) {
            return stall();
        }
        reply = answer(found->second.bytes, setup.length);
    } else {
        if (marked) {
            return stall();
        }
        if (!dataOut.empty()) {  // without data the write is a command and stores nothing
            registers_[key] = RegisterContent{.bytes = {dataOut.begin(), dataOut.end()}};
        }
    }
    pendingEvents_.push_back(EventRecord{
        .id = COMPLETION_EVENT_ID, .value = config_.acknowledge, .qualifier = setup.value});
    return reply;
}

bool Instrument::hasEndpoint(uint8_t endpoint) const {
    if (endpoint == INTERRUPT_IN_ENDPOINT) {
        return true;
    }
    return config_.bulk == BulkMode::Loopback &&
           (endpoint == BULK_IN_ENDPOINT || endpoint == BULK_OUT_ENDPOINT);
}

InTransfer Instrument::readIn(uint8_t endpoint, uint32_t maxLength) {
    if (!hasEndpoint(endpoint) || endpoint == BULK_OUT_ENDPOINT) {
        return InTransfer{.kind = InTransfer::Kind::NoEndpoint, .data = {}};
    }
    std::lock_guard guard(mutex_);
    if (endpoint == BULK_IN_ENDPOINT) {
        if (bulkIn_.empty()) {
            return InTransfer{};
        }
        return delivered(takeFront(bulkIn_), maxLength);
    }
    if (!interruptIn_.empty()) {
        return delivered(takeFront(interruptIn_), maxLength);
    }
    if (!pendingEvents_.empty()) {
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
    const std::size_t room = std::min<std::size_t>(maxLength, LENGTH_FIELD_MAX);
    const std::size_t fit =
        room > INTERRUPT_LENGTH_SIZE ? (room - INTERRUPT_LENGTH_SIZE) / EVENT_RECORD_SIZE : 0;
    const std::size_t count = std::min(pendingEvents_.size(), std::max<std::size_t>(fit, 1));
    std::vector<uint8_t> transfer;
    transfer.reserve(INTERRUPT_LENGTH_SIZE + count * EVENT_RECORD_SIZE);
    putLe16(transfer, INTERRUPT_LENGTH_SIZE + count * EVENT_RECORD_SIZE);
    for (std::size_t i = 0; i < count; ++i) {
        const EventRecord& record = pendingEvents_.front();
        putLe16(transfer, record.id);
        putLe32(transfer, record.value);
        putLe16(transfer, record.qualifier);
        pendingEvents_.pop_front();
    }
    return transfer;
}

bool Instrument::writeOut(uint8_t endpoint, std::span<const uint8_t> data) {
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
    {
        std::lock_guard guard(mutex_);
        queueLoopbackReply(classId, data.subspan(BULK_SHORT_HEADER));
    }
    notifyListener();
    return true;
}

void Instrument::queueLoopbackReply(uint16_t classId, std::span<const uint8_t> payload) {
    if (config_.bulkHeader != BULK_LONG_HEADER) {
        // One packet whose length word must count it whole: data beyond what 16 bits can
        // describe is cut rather than sent under a wrong length.
        const std::size_t size = std::min(payload.size(), LENGTH_FIELD_MAX - BULK_SHORT_HEADER);
        std::vector<uint8_t> packet;
        packet.reserve(BULK_SHORT_HEADER + size);
        putLe16(packet, BULK_SHORT_HEADER + size);
        putLe16(packet, classId);
        packet.insert(packet.end(), payload.begin(), payload.begin() + static_cast<long>(size));
        bulkIn_.push_back(std::move(packet));
        return;
    }
    constexpr std::size_t piece = BULK_PACKET_LIMIT - BULK_LONG_HEADER;
    std::size_t offset = 0;
    std::size_t sequence = 0;
    do {
        const std::size_t size = std::min(piece, payload.size() - offset);
        const bool more = offset + size < payload.size();
        std::vector<uint8_t> packet;
        packet.reserve(BULK_LONG_HEADER + size);
        putLe16(packet, BULK_LONG_HEADER + size);
        putLe16(packet, classId);
        putLe16(packet, std::min<std::size_t>(sequence, LENGTH_FIELD_MAX));
        putLe16(packet, more ? MORE_PACKETS_FOLLOW : 0);
        const auto first = payload.begin() + static_cast<long>(offset);
        packet.insert(packet.end(), first, first + static_cast<long>(size));
        bulkIn_.push_back(std::move(packet));
        offset += size;
        ++sequence;
    } while (offset < payload.size());
}

void Instrument::setDataListener(std::function<void()> listener) {
    std::lock_guard guard(mutex_);
    dataListener_ = std::move(listener);
}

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
    if (&previous == this) {
        return;
    }
    {
        std::scoped_lock guard(mutex_, previous.mutex_);
        const RegisterKey scanKey{CARRIER_SCAN_ID, 0};
        std::optional<RegisterContent> scan;
        if (const auto own = registers_.find(scanKey);
            isCarrier(config_.product) && own != registers_.end()) {
            scan = own->second;
        }
        registers_ = std::move(previous.registers_);
        if (isCarrier(config_.product)) {
            registers_.erase(scanKey);
            if (scan) {
                registers_[scanKey] = std::move(*scan);
            }
        }
        pendingEvents_ = std::move(previous.pendingEvents_);
        interruptIn_ = std::move(previous.interruptIn_);
        if (config_.bulk == BulkMode::Loopback) {
            bulkIn_ = std::move(previous.bulkIn_);
        }
        previous.registers_.clear();
        previous.pendingEvents_.clear();
        previous.interruptIn_.clear();
        previous.bulkIn_.clear();
    }
    notifyListener();
}

namespace {

// Numbers in the encoding are in the machine's own byte order: the encoding never leaves it.
template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

void putBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    put<uint32_t>(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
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
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_ = bytes_.subspan(sizeof value);
        return true;
    }
    bool getBytes(std::vector<uint8_t>& out) {
        uint32_t size = 0;
        if (!get(size) || bytes_.size() < size) {
            return false;
        }
        out.assign(bytes_.begin(), bytes_.begin() + size);
        bytes_ = bytes_.subspan(size);
        return true;
    }
    bool getQueue(std::deque<std::vector<uint8_t>>& queue) {
        uint32_t count = 0;
        if (!get(count)) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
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

void putQueue(std::vector<uint8_t>& out, const std::deque<std::vector<uint8_t>>& queue) {
    put<uint32_t>(out, static_cast<uint32_t>(queue.size()));
    for (const auto& transfer : queue) {
        putBytes(out, transfer);
    }
}

}  // namespace

void Instrument::encodeState(std::vector<uint8_t>& out) const {
    out.clear();
    std::lock_guard guard(mutex_);
    put<uint32_t>(out, static_cast<uint32_t>(registers_.size()));
    for (const auto& [key, content] : registers_) {
        put<uint16_t>(out, key.first);
        put<uint16_t>(out, key.second);
        put<uint8_t>(out, content.stall ? 1 : 0);
        putBytes(out, content.bytes);
    }
    put<uint32_t>(out, static_cast<uint32_t>(pendingEvents_.size()));
    for (const EventRecord& record : pendingEvents_) {
        put<uint16_t>(out, record.id);
        put<int32_t>(out, record.value);
        put<uint16_t>(out, record.qualifier);
    }
    putQueue(out, interruptIn_);
    putQueue(out, bulkIn_);
}

bool Instrument::decodeState(std::span<const uint8_t> encoded) {
    Decoder decoder(encoded);
    std::map<RegisterKey, RegisterContent> registers;
    std::deque<EventRecord> events;
    std::deque<std::vector<uint8_t>> interruptIn;
    std::deque<std::vector<uint8_t>> bulkIn;
    uint32_t count = 0;
    if (!decoder.get(count)) {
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
    if (!decoder.get(count)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        EventRecord record;
        if (!decoder.get(record.id) || !decoder.get(record.value) ||
            !decoder.get(record.qualifier)) {
            return false;
        }
        events.push_back(record);
    }
    if (!decoder.getQueue(interruptIn) || !decoder.getQueue(bulkIn) || !decoder.atEnd()) {
        return false;
    }
    {
        std::lock_guard guard(mutex_);
        registers_ = std::move(registers);
        pendingEvents_ = std::move(events);
        interruptIn_ = std::move(interruptIn);
        bulkIn_ = std::move(bulkIn);
    }
    notifyListener();
    return true;
}

}  // namespace tarvek::transport::simulated
