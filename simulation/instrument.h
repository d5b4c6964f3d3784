// One simulated instrument: what it answers on endpoint 0 and what its pipes carry. It knows
// nothing of time or of how it is reached, so the simulated bus and the usbfs emulation of the
// libusb tests drive the same model. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "simulation/state_codec.h"

namespace tarvek::transport::simulated {

inline constexpr uint8_t VENDOR_REQUEST = 0x35;          // register access, commands, capabilities
inline constexpr uint16_t COMPLETION_EVENT_ID = 0x67FF;  // queued after every answered 0x35
inline constexpr uint16_t CARRIER_SCAN_ID = 0x2200;      // a carrier's capability block
inline constexpr std::size_t CARRIER_SCAN_SIZE = 758;
inline constexpr std::size_t CARRIER_SLOT_FLAGS_OFFSET = 332;
inline constexpr std::size_t CARRIER_SLOT_SERIALS_OFFSET = 382;
inline constexpr std::size_t CARRIER_MODEL_SERIAL_OFFSET = 560;
inline constexpr unsigned CARRIER_SLOT_COUNT = 8;
inline constexpr std::size_t EVENT_RECORD_SIZE = 8;
inline constexpr std::size_t INTERRUPT_LENGTH_SIZE = 2;  // the length word before the records
inline constexpr std::size_t BULK_PACKET_LIMIT = 4096;   // bulk_header 8: bytes per packet
inline constexpr uint8_t PRODUCT_STRING_INDEX = 1;
inline constexpr uint8_t SERIAL_STRING_INDEX = 2;
// The instrument's endpoints and descriptor size, as the host finds them on a real one.
inline constexpr uint8_t BULK_OUT_ENDPOINT = 0x02;
inline constexpr uint8_t BULK_IN_ENDPOINT = 0x81;
inline constexpr uint8_t INTERRUPT_IN_ENDPOINT = 0x83;
inline constexpr std::size_t DEVICE_DESCRIPTOR_SIZE = 18;

bool isCarrier(uint16_t product);

enum class InterruptIdle { ZeroLength, Timeout };
enum class BulkMode { Loopback, None };

// One entry of the bus file, as written there (defaults filled in).
struct InstrumentConfig {
    uint16_t vendor = 0x5C1B;
    uint16_t product = 0;
    std::string serial;                // the serial-number string, UTF-8
    std::optional<std::string> model;  // the product string, UTF-8; none: iProduct 0
    bool present = true;
    int32_t acknowledge = 1;  // value of every completion record
    uint32_t latencyUs = 0;   // duration of each control transfer
    std::map<RegisterKey, RegisterContent> registers;
    std::vector<EventRecord> events;  // pending on the interrupt pipe at arrival
    InterruptIdle interruptIdle = InterruptIdle::ZeroLength;
    std::vector<std::vector<uint8_t>> interruptIn;  // raw interrupt transfers, delivered first
    BulkMode bulk = BulkMode::Loopback;
    unsigned bulkHeader = 4;                   // 4: one packet per reply; 8: continuation packets
    std::vector<std::vector<uint8_t>> bulkIn;  // raw bulk IN transfers on 0x81, first
    std::map<unsigned, int32_t> slots;         // carrier slot 0..7 -> module serial number
    int32_t modelSerial = 0;                   // a carrier's own model serial number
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
    // String descriptor `index` in full (0: the language table), or none when the device has
    // no such string.
    std::optional<std::vector<uint8_t>> stringDescriptor(uint8_t index) const;

    // Standard and vendor requests on endpoint 0 (GET_DESCRIPTOR, request 0x35, ...).
    ControlReply control(const SetupPacket& setup, std::span<const uint8_t> dataOut);

    bool hasEndpoint(uint8_t endpoint) const;

    // Takes at most `maxLength` bytes of the next transfer of IN endpoint `endpoint`; what the
    // reader's buffer cannot hold is dropped, as a real device's overflow loses it. The one
    // exception are event records: a transfer of 0x83 carries only as many whole records as
    // fit (at least one), and the others stay pending for the next read.
    InTransfer readIn(uint8_t endpoint, uint32_t maxLength);
    // One transfer to OUT endpoint `endpoint`; false when the endpoint is missing, or when the
    // instrument has no room for the reply (see setCapacity).
    bool writeOut(uint8_t endpoint, std::span<const uint8_t> data);

    // Called (outside the instrument's lock) whenever an IN endpoint may have new data, so
    // that waiting readers can look again. It must not call back into this instrument.
    void setDataListener(std::function<void()> listener);

    // Carries over what an instrument that stays on the bus keeps when the bus file changes:
    // registers (but a carrier's 0x2200 block, which follows the file's slots), pending
    // event records, and raw and loopback transfers not read yet.
    void keepStateOf(Instrument& previous);

    // The part of the instrument that requests change (registers, pending event records, raw
    // and loopback transfers not read yet), encoded into `out` for keeping it outside the
    // process (state_codec.h); its size is what the instrument holds.
    void encodeState(std::vector<uint8_t>& out) const;
    // Replaces that part with what `encoded` holds; false, changing nothing, when `encoded`
    // is not an encoding of encodeState.
    bool decodeState(std::span<const uint8_t> encoded);
    // The size of encodeState, without encoding.
    std::size_t stateSize() const;
    // Completion records pushed out unread (PENDING_COMPLETION_LIMIT) since the state began.
    uint64_t droppedCompletions() const;

    // At most `bytes` of state: a request that would make the instrument hold more fails as a
    // full device fails it (a register request stalls, a bulk block is not taken). No limit
    // unless set.
    void setCapacity(std::size_t bytes);
    // From now on, every change of the state is appended to `journal` as well (state_codec.h);
    // null stops it. The journal must outlive its use.
    void journalInto(std::vector<uint8_t>* journal);
    // Makes the changes of `journal` that another copy of this instrument made; false when it
    // does not fit this state, which must then be decoded afresh.
    bool applyChanges(std::span<const uint8_t> journal);

  private:
    ControlReply standardRequest(const SetupPacket& setup) const;
    ControlReply vendorRequest(const SetupPacket& setup, std::span<const uint8_t> dataOut);
    std::vector<uint8_t> takeEventTransfer(uint32_t maxLength);
    // The packets of the loopback reply to a block of class `classId` carrying `payload`.
    std::vector<std::vector<uint8_t>> loopbackReply(uint16_t classId,
                                                    std::span<const uint8_t> payload) const;
    void notifyListener();

    const InstrumentConfig config_;
    mutable std::mutex mutex_;  // guards everything below; innermost lock of the simulation
    InstrumentState state_;
    std::function<void()> dataListener_;
};

}  // namespace tarvek::transport::simulated
