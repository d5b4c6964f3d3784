// One simulated instrument: what it answers on endpoint 0 and what its pipes carry. It knows
// nothing of time or of how it is reached, so the simulated bus and the usbfs emulation of the
// libusb tests drive the same model. Thread-safe.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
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

enum class InterruptIdle { ZeroLength, Timeout };
enum class BulkMode { Loopback, None };

// A register's initial content: its bytes, or a stall on every access.
struct RegisterContent {
    std::vector<uint8_t> bytes;
    bool stall = false;
};

// One entry of the bus file, as written there (defaults filled in).
struct InstrumentConfig {
    uint16_t vendor = 0x5C1B;
    uint16_t product = 0;
    std::string serial;                 // the serial-number string, UTF-8
    std::optional<std::string> model;   // the product string, UTF-8; none: iProduct 0
    bool present = true;
    int32_t acknowledge = 1;            // value of every completion record
    uint32_t latencyUs = 0;             // duration of each control transfer
    std::map<std::pair<uint16_t, uint16_t>, RegisterContent> registers;  // (id, channel)
    std::vector<EventRecord> events;    // pending on the interrupt pipe at arrival
    InterruptIdle interruptIdle = InterruptIdle::ZeroLength;
    std::vector<std::vector<uint8_t>> interruptIn;  // raw interrupt transfers, delivered first
    BulkMode bulk = BulkMode::Loopback;
    unsigned bulkHeader = 4;            // 4: one packet per reply; 8: continuation packets
    std::vector<std::vector<uint8_t>> bulkIn;       // raw bulk IN transfers on 0x81, first
    std::map<unsigned, int32_t> slots;  // carrier slot 0..7 -> module serial number
    int32_t modelSerial = 0;            // a carrier's own model serial number
};

// The outcome of a control transfer.
struct ControlReply {
    bool stalled = false;
    std::vector<uint8_t> data;  // IN: the bytes returned (at most wLength)
};

// The setup packet of a control transfer.
struct SetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// The outcome of a read from an IN endpoint right now.
struct InTransfer {
    enum class Kind {
        Data,       // `data` holds one transfer (possibly 0 bytes)
        Nothing,    // nothing to deliver yet: the reader waits, up to its time-out
        NoEndpoint  // the instrument lacks this endpoint
    } kind = Kind::Nothing;
    std::vector<uint8_t> data;
};

class Instrument {
public:
    explicit Instrument(InstrumentConfig config);

    const InstrumentConfig& config() const { return config_; }

    std::array<uint8_t, 18> deviceDescriptor() const;
    // Configuration descriptor with interface 0 and its endpoints (0x02, 0x81 with bulk;
    // 0x83 always), as a device returns it in full.
    std::vector<uint8_t> configurationDescriptor() const;

    // Standard and vendor requests on endpoint 0 (GET_DESCRIPTOR, request 0x35, ...).
    ControlReply control(const SetupPacket& setup, std::span<const uint8_t> dataOut);

    bool hasEndpoint(uint8_t endpoint) const;

    // Takes at most `maxLength` bytes of the next transfer of IN endpoint `endpoint`.
    InTransfer readIn(uint8_t endpoint, uint32_t maxLength);
    // One transfer to OUT endpoint `endpoint`; false when the endpoint is missing.
    bool writeOut(uint8_t endpoint, std::span<const uint8_t> data);

    // Called (outside the instrument's lock) whenever an IN endpoint may have new data, so
    // that waiting readers can look again.
    void setDataListener(std::function<void()> listener);

    // Carries over what an instrument that stays on the bus keeps when the bus file changes.
    void keepStateOf(Instrument& previous);

private:
    InstrumentConfig config_;
    mutable std::mutex mutex_;
    std::map<std::pair<uint16_t, uint16_t>, RegisterContent> registers_;
    std::deque<EventRecord> pendingEvents_;
    std::deque<std::vector<uint8_t>> interruptIn_;
    std::deque<std::vector<uint8_t>> bulkIn_;
    std::function<void()> dataListener_;
};

}  // namespace tarvek::transport::simulated
