// A connection object of the simulated bus and its pipe bindings.
#include "library/transport/simulated/simulated_device.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "simulation/descriptors.h"

namespace tarvek::transport::simulated {
namespace {

// These are bmRequestType values from the USB setup packet. Bit 7 gives the direction (set means
// device-to-host), bits 5 and 6 give the type (0 standard, 2 vendor), and the recipient is the
// device.
constexpr uint8_t REQUEST_STANDARD_IN = 0x80;
constexpr uint8_t REQUEST_VENDOR_IN = 0xC0;
constexpr uint8_t REQUEST_VENDOR_OUT = 0x40;
// This is the standard GET_DESCRIPTOR request. readStringDescriptor puts the descriptor type in
// the high byte of wValue and the index in the low byte.
constexpr uint8_t GET_DESCRIPTOR = 6;
// wLength is a 16-bit field, so one control transfer never asks for more than 65535 bytes. IN
// requests are capped to this; OUT requests beyond it are refused.
constexpr uint32_t CONTROL_LENGTH_MAX = std::numeric_limits<uint16_t>::max();
// Splits the instrument's latency in microseconds into the whole milliseconds the clock can sleep
// and a remainder that carries over to the next transfer.
constexpr uint32_t MICROSECONDS_PER_MS = 1000;

// Bit 7 of a USB endpoint address marks the IN direction. A pipe serves only transfers of its own
// direction and refuses the others.
bool isInEndpoint(uint8_t endpoint) {
    return (endpoint & 0x80) != 0;
}

// A bound endpoint of one open connection. It holds its own references to the instrument,
// connection and clock, so these live as long as the binding, even after the device object closes.
class SimulatedPipe final : public PipeBinding {
  public:
    SimulatedPipe(std::shared_ptr<AttachedInstrument> instrument,
                  std::shared_ptr<Connection> connection, std::shared_ptr<platform::Clock> clock,
                  uint8_t endpoint)
        : instrument_(std::move(instrument)),
          connection_(std::move(connection)),
          clock_(std::move(clock)),
          endpoint_(endpoint) {}

    // Releases the endpoint on the instrument, so that the endpoint can be bound again.
    ~SimulatedPipe() override { instrument_->unbind(endpoint_); }

    TransportStatus resetPipe() override { return instrument_->resetPipe(*connection_); }

    // A plain read passes no waiter callback. pipeReadGivingWay passes its own callback, so the
    // instrument can end the wait with TRANSPORT_GAVE_WAY.
    TransportStatus pipeRead(uint8_t* buffer, uint32_t& length, uint32_t timeoutMs) override {
        return read(buffer, length, timeoutMs, nullptr);
    }

    TransportStatus pipeReadGivingWay(uint8_t* buffer, uint32_t& length, uint32_t timeoutMs,
                                      const OthersWaiting& othersWaiting) override {
        return read(buffer, length, timeoutMs, &othersWaiting);
    }

    // The time-out bounds the wait for the interface claim that another process holds, and
    // for room in an instrument that holds all it can.
    TransportStatus pipeWrite(const uint8_t* buffer, uint32_t& length,
                              uint32_t timeoutMs) override {
        // A null buffer is accepted only with a zero length, so a zero-length transfer needs no
        // buffer.
        if (isInEndpoint(endpoint_) || (buffer == nullptr && length != 0)) {
            length = 0;
            return TRANSPORT_INVALID_PARAMETER;
        }
        const TransportStatus status = instrument_->write(
            *connection_, endpoint_, std::span(buffer, length), timeoutMs, *clock_);
        // On any failure the caller is told that no bytes moved.
        if (status != TRANSPORT_SUCCESS) {
            length = 0;
        }
        return status;
    }

  private:
    TransportStatus read(uint8_t* buffer, uint32_t& length, uint32_t timeoutMs,
                         const OthersWaiting* othersWaiting) {
        if (!isInEndpoint(endpoint_) || (buffer == nullptr && length != 0)) {
            length = 0;
            return TRANSPORT_INVALID_PARAMETER;
        }
        return instrument_->read(*connection_, endpoint_, buffer, length, timeoutMs, *clock_,
                                 othersWaiting);
    }

    const std::shared_ptr<AttachedInstrument> instrument_;
    const std::shared_ptr<Connection> connection_;
    const std::shared_ptr<platform::Clock> clock_;
    const uint8_t endpoint_;
};

}  // namespace

SimulatedDevice::SimulatedDevice(std::shared_ptr<platform::Clock> clock)
    : clock_(std::move(clock)) {}

SimulatedDevice::~SimulatedDevice() {
    close();
}

// The checks run in order: already open; then no list or a negative number; then a list of another
// bus, which the dynamic_cast rejects; then a number beyond the snapshot; then an instrument
// removed since the snapshot was taken.
TransportStatus SimulatedDevice::open(int deviceNumber, const DeviceInterfaceList* list) {
    std::lock_guard guard(controlMutex_);
    if (instrument_) {
        return TRANSPORT_ALREADY_OPEN;
    }
    if (list == nullptr || deviceNumber < 0) {
        return TRANSPORT_NO_INSTANCE;
    }
    const auto* ours = dynamic_cast<const SimulatedDeviceList*>(list);
    if (ours == nullptr) {
        return TRANSPORT_INVALID_PARAMETER;  // a list of another bus
    }
    if (static_cast<std::size_t>(deviceNumber) >= ours->size()) {
        return TRANSPORT_NO_INSTANCE;
    }
    const auto& instrument = ours->at(static_cast<std::size_t>(deviceNumber));
    if (instrument->removed()) {
        return TRANSPORT_NOT_PRESENT;
    }
    instrument_ = instrument;
    // Each open gets a fresh Connection, which every pipe bound during this open shares. The
    // latency carry restarts at zero, so leftover microseconds from an earlier connection are not
    // charged here.
    connection_ = std::make_shared<Connection>();
    latencyCarryUs_ = 0;
    return TRANSPORT_SUCCESS;
}

void SimulatedDevice::close() {
    std::lock_guard guard(controlMutex_);
    closeLocked();
}

void SimulatedDevice::closeLocked() {
    if (!instrument_) {
        return;
    }
    // The instrument is told about the closing connection before the references drop. Bindings
    // still alive keep their own references to both.
    instrument_->closeConnection(*connection_);
    instrument_.reset();
    connection_.reset();
}

bool SimulatedDevice::isOpen() const {
    std::lock_guard guard(controlMutex_);
    return instrument_ != nullptr;
}

TransportStatus SimulatedDevice::readDeviceDescriptor(
    std::span<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor) {
    std::lock_guard guard(controlMutex_);
    if (!instrument_) {
        return TRANSPORT_NOT_OPEN;
    }
    // Like libusb, served from what was read at enumeration: no control transfer, no latency.
    return instrument_->deviceDescriptor(descriptor);
}

// Callers already hold controlMutex_, and this method does not take it. On entry `length` is the
// room in `in`; on any failure it leaves as 0.
TransportStatus SimulatedDevice::controlTransfer(const SetupPacket& setup,
                                                 std::span<const uint8_t> dataOut, uint8_t* in,
                                                 uint32_t& length) {
    const uint32_t room = length;
    length = 0;
    if (!instrument_) {
        return TRANSPORT_NOT_OPEN;
    }
    // With a latency of 1250 us, each call adds 250 to the carry and sleeps 1 ms plus carry/1000.
    // With 250 us, the carry goes 250, 500, 750, then 1000, which sleeps 1 ms and leaves 0.
    latencyCarryUs_ += instrument_->latencyUs() % MICROSECONDS_PER_MS;
    const uint32_t sleep =
        instrument_->latencyUs() / MICROSECONDS_PER_MS + latencyCarryUs_ / MICROSECONDS_PER_MS;
    latencyCarryUs_ %= MICROSECONDS_PER_MS;
    if (sleep > 0) {
        clock_->sleepMs(sleep);
    }
    ControlReply reply;
    const TransportStatus status = instrument_->control(setup, dataOut, reply);
    if (status != TRANSPORT_SUCCESS) {
        return status;
    }
    // An IN reply is cut to the caller's room, so a longer reply arrives truncated. An OUT
    // transfer reports all of dataOut as moved.
    if (in != nullptr) {
        const auto count = std::min<std::size_t>(reply.data.size(), room);
        if (count > 0) {
            std::memcpy(in, reply.data.data(), count);
        }
        length = static_cast<uint32_t>(count);
    } else {
        length = static_cast<uint32_t>(dataOut.size());
    }
    return TRANSPORT_SUCCESS;
}

TransportStatus SimulatedDevice::readStringDescriptor(uint8_t index, uint16_t languageId,
                                                      uint8_t* buffer, uint32_t& size) {
    std::lock_guard guard(controlMutex_);
    // A zero size with no buffer is allowed. controlTransfer then reports 0 bytes, because `in` is
    // null.
    if (buffer == nullptr && size != 0) {
        size = 0;
        return TRANSPORT_INVALID_PARAMETER;
    }
    // For index 3, wValue is (DESCRIPTOR_TYPE_STRING << 8) | 3. A size of 100000 asks the
    // instrument for 65535 bytes, while the room for copying stays 100000.
    const SetupPacket setup{
        .requestType = REQUEST_STANDARD_IN,
        .request = GET_DESCRIPTOR,
        .value = static_cast<uint16_t>((DESCRIPTOR_TYPE_STRING << 8) | index),
        .index = languageId,
        .length = static_cast<uint16_t>(std::min(size, CONTROL_LENGTH_MAX)),
    };
    return controlTransfer(setup, {}, buffer, size);
}

TransportStatus SimulatedDevice::vendorInRequest(const VendorRequest& request, uint8_t* buffer,
                                                 uint32_t& length) {
    std::lock_guard guard(controlMutex_);
    if (buffer == nullptr && length != 0) {
        length = 0;
        return TRANSPORT_INVALID_PARAMETER;
    }
    const SetupPacket setup{
        .requestType = REQUEST_VENDOR_IN,
        .request = request.request,
        .value = request.value,
        .index = request.index,
        .length = static_cast<uint16_t>(std::min(length, CONTROL_LENGTH_MAX)),
    };
    return controlTransfer(setup, {}, buffer, length);
}

TransportStatus SimulatedDevice::vendorOutRequest(const VendorRequest& request,
                                                  const uint8_t* buffer, uint32_t& length) {
    std::lock_guard guard(controlMutex_);
    // An OUT length cannot be capped the way an IN length is without dropping data, so lengths
    // beyond wLength are refused.
    if ((buffer == nullptr && length != 0) || length > CONTROL_LENGTH_MAX) {
        length = 0;
        return TRANSPORT_INVALID_PARAMETER;
    }
    const SetupPacket setup{
        .requestType = REQUEST_VENDOR_OUT,
        .request = request.request,
        .value = request.value,
        .index = request.index,
        .length = static_cast<uint16_t>(length),
    };
    // The span is built from the caller's length before controlTransfer zeroes it. On success,
    // length is set back to the span's size.
    return controlTransfer(setup, std::span(buffer, length), nullptr, length);
}

// The simulated instrument has one configuration, active from the start.
TransportStatus SimulatedDevice::selectConfiguration() {
    std::lock_guard guard(controlMutex_);
    if (!instrument_) {
        return TRANSPORT_NOT_OPEN;
    }
    return instrument_->removed() ? TRANSPORT_NOT_PRESENT : TRANSPORT_SUCCESS;
}

TransportStatus SimulatedDevice::bindPipe(uint8_t endpoint, std::unique_ptr<PipeBinding>& binding) {
    std::lock_guard guard(controlMutex_);
    // Cleared first, so that every failing return leaves the caller with no binding.
    binding.reset();
    if (!instrument_) {
        return TRANSPORT_NOT_OPEN;
    }
    // The instrument decides whether the endpoint can be bound, and its status is returned
    // unchanged.
    if (const TransportStatus status = instrument_->bind(endpoint); status != TRANSPORT_SUCCESS) {
        return status;
    }
    // The pipe keeps this open's connection. A later close and open of the device do not change
    // the connection that an existing binding uses.
    binding = std::make_unique<SimulatedPipe>(instrument_, connection_, clock_, endpoint);
    return TRANSPORT_SUCCESS;
}

}  // namespace tarvek::transport::simulated
