// A connection object that plays a script: what each control request and each pipe read
// returns, which endpoints exist, and a log of what the library sent. It provokes what a
// simulated instrument will not do on its own (stalls mid-retry, short replies, odd lengths).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "library/transport/transport.h"
#include "platform/clock.h"

namespace tarvek::testing {

using transport::TransportStatus;
using Bytes = std::vector<uint8_t>;

struct ScriptedTransfer {
    TransportStatus status = transport::TRANSPORT_SUCCESS;
    Bytes bytes;
    uint32_t delayMs = 0;  // pipe reads: how long the transfer takes
};

struct VendorCall {
    bool in = false;
    transport::VendorRequest request;
    uint32_t length = 0;  // wLength asked for
    Bytes data;           // OUT data
};

class ScriptedDevice final : public transport::UsbDevice {
  public:
    explicit ScriptedDevice(std::shared_ptr<platform::Clock> clock);

    // --- script ------------------------------------------------------------------------------
    // Results of successive OUT requests; when used up, success.
    std::deque<TransportStatus> outResults;
    // Results of successive IN requests; when used up, a stall.
    std::deque<ScriptedTransfer> inReplies;
    // When set, every successful vendor request queues an interrupt transfer carrying the
    // completion record {0x67FF, *acknowledge, wValue}, as an instrument does.
    std::optional<int32_t> acknowledge;
    std::set<uint8_t> endpoints{transport::BULK_OUT_ENDPOINT, transport::BULK_IN_ENDPOINT,
                                transport::INTERRUPT_IN_ENDPOINT};
    // Results of successive binds, before the normal behaviour.
    std::deque<TransportStatus> bindResults;
    TransportStatus resetResult = transport::TRANSPORT_SUCCESS;
    // Pipe reads per endpoint; when used up, a time-out after the read's time-out passed, or,
    // when `idleDelayMs` is set, a 0-byte transfer after that many milliseconds.
    std::map<uint8_t, std::deque<ScriptedTransfer>> reads;
    std::optional<uint32_t> idleDelayMs;
    TransportStatus writeResult = transport::TRANSPORT_SUCCESS;
    // Runs inside every pipe read, before it answers (without the device's lock).
    std::function<void(uint8_t endpoint)> onRead;
    std::array<uint8_t, transport::DEVICE_DESCRIPTOR_SIZE> deviceDescriptor{};
    TransportStatus deviceDescriptorResult = transport::TRANSPORT_SUCCESS;
    ScriptedTransfer stringDescriptor;

    // --- log ---------------------------------------------------------------------------------
    std::vector<VendorCall> vendorCalls;
    std::map<uint8_t, int> bindCount;
    std::map<uint8_t, int> readCount;
    std::vector<uint32_t> readSizes;  // room each read asked for
    std::vector<Bytes> writes;
    int stringIndex = -1;     // index of the last string descriptor asked for
    std::set<uint8_t> bound;  // endpoints bound right now

    void queueRead(uint8_t endpoint, Bytes bytes) {
        reads[endpoint].push_back({transport::TRANSPORT_SUCCESS, std::move(bytes)});
    }

    // --- UsbDevice -----------------------------------------------------------------------------
    TransportStatus open(int, const transport::DeviceInterfaceList*) override {
        return transport::TRANSPORT_SUCCESS;
    }
    void close() override {}
    bool isOpen() const override { return true; }
    TransportStatus readDeviceDescriptor(
        std::span<uint8_t, transport::DEVICE_DESCRIPTOR_SIZE> descriptor) override;
    TransportStatus readStringDescriptor(uint8_t index, uint16_t languageId, uint8_t* buffer,
                                         uint32_t& size) override;
    TransportStatus vendorInRequest(const transport::VendorRequest& request, uint8_t* buffer,
                                    uint32_t& length) override;
    TransportStatus vendorOutRequest(const transport::VendorRequest& request, const uint8_t* buffer,
                                     uint32_t& length) override;
    TransportStatus selectConfiguration() override { return transport::TRANSPORT_SUCCESS; }
    TransportStatus bindPipe(uint8_t endpoint,
                             std::unique_ptr<transport::PipeBinding>& binding) override;

    // Used by the bindings.
    TransportStatus pipeRead(uint8_t endpoint, uint8_t* buffer, uint32_t& length,
                             uint32_t timeoutMs);
    // As a backend does: with nothing to deliver, gives way at once when others wait.
    TransportStatus pipeReadGivingWay(uint8_t endpoint, uint8_t* buffer, uint32_t& length,
                                      uint32_t timeoutMs,
                                      const transport::OthersWaiting& othersWaiting);
    TransportStatus pipeWrite(const uint8_t* buffer, uint32_t& length);
    TransportStatus reset() const { return resetResult; }
    void unbind(uint8_t endpoint);

  private:
    void completed(const transport::VendorRequest& request);

    std::shared_ptr<platform::Clock> clock_;
    std::recursive_mutex mutex_;
};

// Transfers as instruments send them.
struct Record {
    uint16_t eventId = 0;
    int32_t lParam = 0;
    uint16_t wParam = 0;
};
// An interrupt transfer: the length word (`length`, or the true length when absent), then the
// records, then `extra` bytes.
Bytes interruptTransfer(const std::vector<Record>& records,
                        std::optional<uint16_t> length = std::nullopt, Bytes extra = {});
// A single-packet bulk reply: length word (true length unless given), class, data.
Bytes bulkPacket(uint16_t classId, const Bytes& data,
                 std::optional<uint16_t> length = std::nullopt);
// A packet of a gathered reply: length, class, continuation, flags, data.
Bytes gatherPacket(uint16_t classId, uint16_t continuation, uint16_t flags, const Bytes& data,
                   std::optional<uint16_t> length = std::nullopt);
Bytes pattern(std::size_t size, uint8_t seed = 0);

}  // namespace tarvek::testing
