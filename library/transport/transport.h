// The contract between the library and a USB bus: listing devices, opening one, control
// requests on endpoint 0 and transfers on bound pipes. Two backends implement it: libusb (the
// real bus) and simulated instruments; the library above cannot tell them apart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "library/transport/wire_constants.h"
#include "platform/shared_memory.h"

namespace tarvek::transport {

// 0 for success; the values that callers test are named below. Any other value is a general
// failure. Transport statuses never leave the library.
using TransportStatus = uint32_t;

inline constexpr TransportStatus TRANSPORT_SUCCESS = 0;
inline constexpr TransportStatus TRANSPORT_TIMEOUT = 0xE000100C;       // pipe time-out
inline constexpr TransportStatus TRANSPORT_NO_RESPONSE = 0xE0000005;   // device does not answer
inline constexpr TransportStatus TRANSPORT_NOT_PRESENT = 0xE000100A;   // device removed
inline constexpr TransportStatus TRANSPORT_NOT_FOUND = 0xE0001100;     // no device at the path
inline constexpr TransportStatus TRANSPORT_NO_INSTANCE = 0xE0001104;   // number beyond the list
inline constexpr TransportStatus TRANSPORT_PIPE_BOUND = 0xE0001008;    // endpoint bound elsewhere
inline constexpr TransportStatus TRANSPORT_NO_PIPE = 0xE0001013;       // device lacks the endpoint
inline constexpr TransportStatus TRANSPORT_NOT_OPEN = 0xE0001102;      // object not open
inline constexpr TransportStatus TRANSPORT_ALREADY_OPEN = 0xE0001107;  // object already open
inline constexpr TransportStatus TRANSPORT_EXTRA_EVENT = 0xE000101E;  // wait ended by another event
inline constexpr TransportStatus TRANSPORT_GAVE_WAY = 0xE0001F00;     // read left for another user
// General failures that carry a cause; callers treat them like any other failure.
inline constexpr TransportStatus TRANSPORT_STALL = 0xE0000001;  // endpoint stalled
inline constexpr TransportStatus TRANSPORT_INVALID_PARAMETER = 0xE0001006;
inline constexpr TransportStatus TRANSPORT_FAILURE = 0xE0001000;

inline constexpr uint32_t NO_TIMEOUT = 0xFFFFFFFF;  // PipeRead/PipeWrite wait without limit

// How often a read that gives way asks whether someone else wants the instrument.
inline constexpr uint32_t GIVE_WAY_SLICE_MS = 20;

// Answers whether another thread or process waits for the instrument now.
using OthersWaiting = std::function<bool()>;
inline constexpr uint16_t INSTRUMENT_VENDOR_ID = 0x5C1B;
inline constexpr std::size_t DEVICE_DESCRIPTOR_SIZE = 18;

// A vendor request to the device (vendor type, device recipient).
struct VendorRequest {
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

// A snapshot of the devices present on the bus, numbered 0, 1, ... in a stable order.
// Device numbers stay valid for the life of the snapshot; a device that left since answers
// TRANSPORT_NOT_PRESENT or TRANSPORT_NOT_FOUND when opened.
class DeviceInterfaceList {
  public:
    virtual ~DeviceInterfaceList() = default;
    virtual std::size_t size() const = 0;
};

// One endpoint bound on an open device, for as long as this object lives (destruction
// unbinds). Transfers are not serialised with each other; the caller keeps one transfer at a
// time per binding. A binding may keep the device's pipes from other processes while it lives
// (the interface claim): bind for a transfer or a turn of them, not for longer.
class PipeBinding {
  public:
    virtual ~PipeBinding() = default;

    // Clears the pipe's halt. Blocks for one control transfer when the pipe may be halted (its
    // first use on the connection, or its last transfer stalled or failed); otherwise returns
    // at once. Returns 0, TRANSPORT_NOT_PRESENT or a general failure.
    [[nodiscard]] virtual TransportStatus resetPipe() = 0;

    // Reads one transfer of at most `length` bytes; `length` receives the count moved (0 when
    // none). Blocks until data arrives or `timeoutMs` pass (NO_TIMEOUT: no limit); at expiry
    // the transfer is cancelled and its end awaited. `timeoutMs` also bounds a wait for the
    // endpoint while another process uses the device's pipes. Returns 0, TRANSPORT_TIMEOUT,
    // TRANSPORT_NOT_PRESENT, TRANSPORT_STALL, TRANSPORT_NOT_OPEN (the object is closed; a
    // transfer that close ended returns that or a general failure),
    // TRANSPORT_INVALID_PARAMETER (an endpoint of the other direction) or a general failure.
    [[nodiscard]] virtual TransportStatus pipeRead(uint8_t* buffer, uint32_t& length,
                                                   uint32_t timeoutMs) = 0;

    // As pipeRead, for a reader that holds the instrument while it waits: until data arrives,
    // `othersWaiting` is asked at least every GIVE_WAY_SLICE_MS, and the backend looks for its
    // own waiters too (another process that waits for the interface claim). When someone
    // waits, the transfer is cancelled and the call returns TRANSPORT_GAVE_WAY with `length` 0,
    // so that the caller can let them through and read again. Data that has begun to arrive is
    // never given up: that transfer runs to its end. Every backend must give way: a reader
    // that never does locks the instrument's other users out for its whole time-out.
    [[nodiscard]] virtual TransportStatus pipeReadGivingWay(uint8_t* buffer, uint32_t& length,
                                                            uint32_t timeoutMs,
                                                            const OthersWaiting& othersWaiting) = 0;

    // Writes `length` bytes as one transfer; `length` receives the count moved. Blocking and
    // statuses as pipeRead.
    [[nodiscard]] virtual TransportStatus pipeWrite(const uint8_t* buffer, uint32_t& length,
                                                    uint32_t timeoutMs) = 0;
};

// The connection object of one device (one per connected instrument, shared by its
// sessions). Control operations are serialised by the object's own lock and may be called
// from several threads; closing waits for transfers in flight on its bindings.
class UsbDevice {
  public:
    virtual ~UsbDevice() = default;

    // Opens device `deviceNumber` of `list`, shared with other objects and processes.
    // Returns 0, TRANSPORT_NO_INSTANCE (number beyond the list, or no list), TRANSPORT_NOT_FOUND
    // or TRANSPORT_NOT_PRESENT (device gone), TRANSPORT_ALREADY_OPEN, or a general failure.
    [[nodiscard]] virtual TransportStatus open(int deviceNumber,
                                               const DeviceInterfaceList* list) = 0;
    // Harmless when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // The 18-byte device descriptor, which a backend may keep from when the device was
    // listed (libusb does): a device removed since may still answer it. Returns 0,
    // TRANSPORT_NOT_OPEN, TRANSPORT_NOT_PRESENT.
    [[nodiscard]] virtual TransportStatus readDeviceDescriptor(
        std::span<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor) = 0;

    // The raw string descriptor `index` (two header bytes, then UTF-16LE), at most `size`
    // bytes; `size` receives the count read. Returns 0, TRANSPORT_NOT_OPEN,
    // TRANSPORT_NOT_PRESENT, TRANSPORT_STALL or a general failure.
    [[nodiscard]] virtual TransportStatus readStringDescriptor(uint8_t index, uint16_t languageId,
                                                               uint8_t* buffer, uint32_t& size) = 0;

    // Device-to-host vendor request; a reply shorter than `length` is accepted and `length`
    // receives the count moved. Blocks for one control transfer, which carries at most 65535
    // bytes, fewer on some buses (libusb on Linux: 4096): a larger `length` asks for what
    // one carries.
    // Returns 0, TRANSPORT_NOT_OPEN, TRANSPORT_NOT_PRESENT, TRANSPORT_TIMEOUT, TRANSPORT_STALL
    // or a general failure.
    [[nodiscard]] virtual TransportStatus vendorInRequest(const VendorRequest& request,
                                                          uint8_t* buffer, uint32_t& length) = 0;
    // Host-to-device vendor request with `length` bytes of data (none when 0); more than a
    // control transfer carries is refused with TRANSPORT_INVALID_PARAMETER.
    [[nodiscard]] virtual TransportStatus vendorOutRequest(const VendorRequest& request,
                                                           const uint8_t* buffer,
                                                           uint32_t& length) = 0;

    // Configuration index 0, interface 0, alternate setting 0; an active configuration is
    // left as it is. Returns 0, TRANSPORT_NOT_OPEN, TRANSPORT_NOT_PRESENT or a failure.
    [[nodiscard]] virtual TransportStatus selectConfiguration() = 0;

    // Binds `endpoint` for transfers. Returns 0 and the binding, TRANSPORT_NOT_OPEN,
    // TRANSPORT_NO_PIPE (the device lacks the endpoint), TRANSPORT_PIPE_BOUND (bound by another
    // binding of this object), TRANSPORT_NOT_PRESENT, or a general failure. Other processes'
    // use of the device does not fail a bind: the transfers wait for it.
    [[nodiscard]] virtual TransportStatus bindPipe(uint8_t endpoint,
                                                   std::unique_ptr<PipeBinding>& binding) = 0;
};

// What a bus reports when devices come and go; the watcher debounces and updates.
enum class BusChange { Arrival, Removal };
using BusChangeListener = std::function<void(BusChange)>;

// One USB bus. Thread-safe.
class Bus {
  public:
    virtual ~Bus() = default;

    // The devices present now, or null when the list cannot be built.
    virtual std::shared_ptr<const DeviceInterfaceList> buildDeviceInterfaceList() = 0;

    // A new, unopened connection object.
    virtual std::unique_ptr<UsbDevice> createDevice() = 0;

    // Starts reporting arrivals and removals to `listener` (from a thread of the bus) until
    // stopChangeReports returns; afterwards the listener is never called again.
    virtual void startChangeReports(BusChangeListener listener) = 0;
    virtual void stopChangeReports() = 0;

    // Who may open the machine-wide objects made for this bus (the library's named mutexes):
    // the users who may use its instruments, and nobody else. Only the owner unless a bus
    // says otherwise.
    virtual platform::ObjectAccess objectAccess() const { return {}; }
};

}  // namespace tarvek::transport
