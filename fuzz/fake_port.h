// A session over a connection object whose every answer the fuzzer chooses: pipe reads,
// descriptor reads and their statuses come from the input, time is virtual, and the access
// mutex is one that no other process can ever see.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "library/transactions/session_port.h"
#include "platform/clock.h"

namespace tarvek::fuzz {

// The device behind the session. Each pipe read takes one operation from the input: its low
// three bits pick data (0..3: a 16-bit count, then as many bytes, zero-filled when the input
// ends), an empty transfer (4), a time-out (5), a stall (6) or a removed device (7); the
// high five bits advance the clock by that many tenths of a second. An exhausted input
// answers with time-outs, so every read loop ends.
class ScriptedDevice final : public transport::UsbDevice {
  public:
    ScriptedDevice(FuzzInput& input, platform::VirtualClock& clock)
        : input_(input), clock_(clock) {}

    // What bindPipe answers; TRANSPORT_SUCCESS gives a binding.
    transport::TransportStatus bindStatus = transport::TRANSPORT_SUCCESS;
    // The bytes the last successful pipe read stored (empty for an empty transfer).
    const std::vector<uint8_t>& lastTransfer() const { return lastTransfer_; }
    int reads() const { return reads_; }

    transport::TransportStatus pipeRead(uint8_t* buffer, uint32_t& length);

    transport::TransportStatus open(int, const transport::DeviceInterfaceList*) override;
    void close() override {}
    bool isOpen() const override { return true; }
    // Device descriptor: one status byte (0: success), then the iProduct byte.
    transport::TransportStatus readDeviceDescriptor(
        std::span<uint8_t, transport::DEVICE_DESCRIPTOR_SIZE> descriptor) override;
    // String descriptor: one status byte (0: success), then a 16-bit count and the bytes.
    transport::TransportStatus readStringDescriptor(uint8_t index, uint16_t languageId,
                                                    uint8_t* buffer, uint32_t& size) override;
    transport::TransportStatus vendorInRequest(const transport::VendorRequest&, uint8_t*,
                                               uint32_t&) override;
    transport::TransportStatus vendorOutRequest(const transport::VendorRequest&, const uint8_t*,
                                                uint32_t&) override;
    transport::TransportStatus selectConfiguration() override;
    transport::TransportStatus bindPipe(uint8_t endpoint,
                                        std::unique_ptr<transport::PipeBinding>& binding) override;

  private:
    FuzzInput& input_;
    platform::VirtualClock& clock_;
    std::vector<uint8_t> lastTransfer_;
    int reads_ = 0;
};

// One session, handle kHandle, over a ScriptedDevice.
class ScriptedPort final : public SessionPort {
  public:
    static constexpr int32_t kHandle = 1;

    explicit ScriptedPort(FuzzInput& input);

    ScriptedDevice& device() { return *device_; }
    SessionAttributes& attributes() { return link_.attributes; }
    int32_t snooze = 0;

    ZtStatus resolve(int32_t deviceHandle, SessionLink& link) override;
    ZtStatus changeAttributes(int32_t deviceHandle,
                              const std::function<void(SessionAttributes&)>& change) override;
    bool isBound(int32_t deviceHandle) override { return deviceHandle == kHandle; }
    std::mutex& listLock() override { return listLock_; }
    ZtStatus updateDeviceList() override { return ZT_SUCCESS; }
    platform::Clock& clock() override { return clock_; }
    int32_t snoozeTimer() override { return snooze; }

  private:
    platform::VirtualClock clock_;
    std::shared_ptr<ScriptedDevice> device_;
    SessionLink link_;
    std::mutex listLock_;
};

}  // namespace tarvek::fuzz
