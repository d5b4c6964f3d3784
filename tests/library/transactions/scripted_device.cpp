// The scripted connection object and the transfer builders.
#include "tests/library/transactions/scripted_device.h"

#include <algorithm>
#include <cstring>

namespace tarvek::testing {
namespace {

// Each binding forwards its calls to the device with the endpoint it was bound to. Its destructor
// takes that endpoint out of `bound`, so only while a binding lives does a second bind of the
// endpoint get TRANSPORT_PIPE_BOUND. It keeps a reference, so the device must outlive every
// binding it hands out.
class ScriptedBinding final : public transport::PipeBinding {
  public:
    ScriptedBinding(ScriptedDevice& device, uint8_t endpoint)
        : device_(device), endpoint_(endpoint) {}
    ~ScriptedBinding() override { device_.unbind(endpoint_); }

    TransportStatus resetPipe() override { return device_.reset(); }
    TransportStatus pipeRead(uint8_t* buffer, uint32_t& length, uint32_t timeoutMs) override {
        return device_.pipeRead(endpoint_, buffer, length, timeoutMs);
    }
    TransportStatus pipeReadGivingWay(uint8_t* buffer, uint32_t& length, uint32_t timeoutMs,
                                      const transport::OthersWaiting& othersWaiting) override {
        return device_.pipeReadGivingWay(endpoint_, buffer, length, timeoutMs, othersWaiting);
    }
    // The time-out is ignored and no endpoint is passed on, so writes from any binding land in the
    // one `writes` log in call order.
    TransportStatus pipeWrite(const uint8_t* buffer, uint32_t& length, uint32_t) override {
        return device_.pipeWrite(buffer, length);
    }

  private:
    ScriptedDevice& device_;
    uint8_t endpoint_;
};

// Little-endian, low byte first: 0x67FF is pushed as FF then 67, the order the builders below rely
// on for every word.
void putU16(Bytes& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

ScriptedDevice::ScriptedDevice(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

// On a failing scripted result the caller's buffer is left untouched; only success copies the
// scripted descriptor.
TransportStatus ScriptedDevice::readDeviceDescriptor(
    std::span<uint8_t, transport::DEVICE_DESCRIPTOR_SIZE> descriptor) {
    std::lock_guard guard(mutex_);
    if (deviceDescriptorResult == transport::TRANSPORT_SUCCESS) {
        std::copy(deviceDescriptor.begin(), deviceDescriptor.end(), descriptor.begin());
    }
    return deviceDescriptorResult;
}

// The language id is ignored. At most `size` bytes are copied and `size` is cut to the count; for
// example, room for 4 with 10 scripted bytes gives 4. The scripted status is returned even when
// bytes were copied.
TransportStatus ScriptedDevice::readStringDescriptor(uint8_t index, uint16_t, uint8_t* buffer,
                                                     uint32_t& size) {
    std::lock_guard guard(mutex_);
    stringIndex = index;
    const auto count = std::min<std::size_t>(size, stringDescriptor.bytes.size());
    std::copy_n(stringDescriptor.bytes.begin(), count, buffer);
    size = static_cast<uint32_t>(count);
    return stringDescriptor.status;
}

// Runs with the device's lock held by the vendor request; the record goes to the back of the
// interrupt-in script, after any reads already queued there. Its transfer is 10 bytes: length word
// 10, then one 8-byte record.
void ScriptedDevice::completed(const transport::VendorRequest& request) {
    if (acknowledge) {
        queueRead(transport::INTERRUPT_IN_ENDPOINT,
                  interruptTransfer({{0x67FF, *acknowledge, request.value}}));
    }
}

// The logged length is the one asked for, before it is cut to the reply. With no scripted reply
// the request stalls with zero bytes; a failing reply still copies its bytes, but only success
// queues a completion record.
TransportStatus ScriptedDevice::vendorInRequest(const transport::VendorRequest& request,
                                                uint8_t* buffer, uint32_t& length) {
    std::lock_guard guard(mutex_);
    vendorCalls.push_back({true, request, length, {}});
    ScriptedTransfer reply{transport::TRANSPORT_STALL, {}};
    if (!inReplies.empty()) {
        reply = inReplies.front();
        inReplies.pop_front();
    }
    const auto count = std::min<std::size_t>(length, reply.bytes.size());
    std::copy_n(reply.bytes.begin(), count, buffer);
    length = static_cast<uint32_t>(count);
    if (reply.status == transport::TRANSPORT_SUCCESS) {
        completed(request);
    }
    return reply.status;
}

// The OUT data is copied into the log before the result is chosen; with `outResults` used up every
// request succeeds.
TransportStatus ScriptedDevice::vendorOutRequest(const transport::VendorRequest& request,
                                                 const uint8_t* buffer, uint32_t& length) {
    std::lock_guard guard(mutex_);
    vendorCalls.push_back({false, request, length, Bytes(buffer, buffer + length)});
    TransportStatus result = transport::TRANSPORT_SUCCESS;
    if (!outResults.empty()) {
        result = outResults.front();
        outResults.pop_front();
    }
    if (result == transport::TRANSPORT_SUCCESS) {
        completed(request);
    }
    return result;
}

// `binding` is cleared first, so every failure leaves the caller with none. `bindCount` counts
// every attempt, failed ones too. A scripted success is consumed and then falls through to the
// endpoint checks, which come in this order: scripted result, endpoint exists, endpoint not
// already bound.
TransportStatus ScriptedDevice::bindPipe(uint8_t endpoint,
                                         std::unique_ptr<transport::PipeBinding>& binding) {
    std::lock_guard guard(mutex_);
    binding.reset();
    ++bindCount[endpoint];
    if (!bindResults.empty()) {
        const TransportStatus result = bindResults.front();
        bindResults.pop_front();
        if (result != transport::TRANSPORT_SUCCESS) {
            return result;
        }
    }
    if (endpoints.count(endpoint) == 0) {
        return transport::TRANSPORT_NO_PIPE;
    }
    if (bound.count(endpoint) != 0) {
        return transport::TRANSPORT_PIPE_BOUND;
    }
    bound.insert(endpoint);
    binding = std::make_unique<ScriptedBinding>(*this, endpoint);
    return transport::TRANSPORT_SUCCESS;
}

void ScriptedDevice::unbind(uint8_t endpoint) {
    std::lock_guard guard(mutex_);
    bound.erase(endpoint);
}

// `onRead` runs before the lock is taken, so the hook can queue reads or touch the device. Every
// read is counted and its asked room logged, including reads that then time out.
TransportStatus ScriptedDevice::pipeRead(uint8_t endpoint, uint8_t* buffer, uint32_t& length,
                                         uint32_t timeoutMs) {
    if (onRead) {
        onRead(endpoint);
    }
    std::lock_guard guard(mutex_);
    ++readCount[endpoint];
    readSizes.push_back(length);
    auto& script = reads[endpoint];
    if (script.empty() && idleDelayMs) {
        length = 0;
        clock_->sleepMs(*idleDelayMs);
        return transport::TRANSPORT_SUCCESS;
    }
    if (script.empty()) {
        length = 0;
        // NO_TIMEOUT still sleeps 1 ms, so a caller waiting forever keeps moving the clock instead
        // of spinning on an unchanged time.
        clock_->sleepMs(timeoutMs == transport::NO_TIMEOUT ? 1 : timeoutMs);
        return transport::TRANSPORT_TIMEOUT;
    }
    // Copied before the pop, since popping destroys the front element.
    const ScriptedTransfer transfer = script.front();
    script.pop_front();
    if (transfer.delayMs > 0) {
        clock_->sleepMs(transfer.delayMs);
    }
    // As on a real pipe, what does not fit the reader's buffer is lost.
    const auto count = std::min<std::size_t>(length, transfer.bytes.size());
    std::copy_n(transfer.bytes.begin(), count, buffer);
    length = static_cast<uint32_t>(count);
    // The scripted status is returned with whatever bytes were delivered, so a failing transfer
    // can still carry data.
    return transfer.status;
}

// Gives way only when nothing is scripted for the endpoint and others wait. That path returns zero
// bytes without running `onRead` or counting a read; otherwise it is an ordinary `pipeRead`.
TransportStatus ScriptedDevice::pipeReadGivingWay(uint8_t endpoint, uint8_t* buffer,
                                                  uint32_t& length, uint32_t timeoutMs,
                                                  const transport::OthersWaiting& othersWaiting) {
    bool nothingScripted = false;
    {
        std::lock_guard guard(mutex_);
        nothingScripted = reads[endpoint].empty();
    }
    // Asked outside the lock: the answer may take the caller's own locks.
    if (nothingScripted && othersWaiting()) {
        length = 0;
        return transport::TRANSPORT_GAVE_WAY;
    }
    return pipeRead(endpoint, buffer, length, timeoutMs);
}

// Every write is logged in full even when `writeResult` is a failure, and `length` is left as
// given.
TransportStatus ScriptedDevice::pipeWrite(const uint8_t* buffer, uint32_t& length) {
    std::lock_guard guard(mutex_);
    writes.emplace_back(buffer, buffer + length);
    return writeResult;
}

// The default length word counts itself, 8 bytes per record and the extra bytes: one record and 4
// extra give 2 + 8 + 4 = 14. `lParam` goes as two words, low half first. The cast wraps past
// 65535.
Bytes interruptTransfer(const std::vector<Record>& records, std::optional<uint16_t> length,
                        Bytes extra) {
    Bytes bytes;
    const auto trueLength = static_cast<uint16_t>(2 + 8 * records.size() + extra.size());
    putU16(bytes, length.value_or(trueLength));
    for (const Record& record : records) {
        putU16(bytes, record.eventId);
        const auto value = static_cast<uint32_t>(record.lParam);
        putU16(bytes, static_cast<uint16_t>(value));
        putU16(bytes, static_cast<uint16_t>(value >> 16));
        putU16(bytes, record.wParam);
    }
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}

// The default length includes the 4-byte header: 3 data bytes give a length word of 7.
Bytes bulkPacket(uint16_t classId, const Bytes& data, std::optional<uint16_t> length) {
    Bytes bytes;
    putU16(bytes, length.value_or(static_cast<uint16_t>(data.size() + 4)));
    putU16(bytes, classId);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// The default length includes the 8-byte header: 10 data bytes give 18.
Bytes gatherPacket(uint16_t classId, uint16_t continuation, uint16_t flags, const Bytes& data,
                   std::optional<uint16_t> length) {
    Bytes bytes;
    putU16(bytes, length.value_or(static_cast<uint16_t>(data.size() + 8)));
    putU16(bytes, classId);
    putU16(bytes, continuation);
    putU16(bytes, flags);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Since 7 × 256 wraps to 0, 7i alone would repeat every 256 bytes; the i >> 8 term raises each
// later run by one. With seed 9, byte 0 is 9 and byte 256 is 10, so a block shifted by 256 bytes
// does not compare equal.
Bytes pattern(std::size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

}  // namespace tarvek::testing
