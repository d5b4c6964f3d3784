// Connection objects and pipe bindings of the simulated bus.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "library/transport/simulated/attached_instrument.h"
#include "library/transport/transport.h"
#include "platform/clock.h"

namespace tarvek::transport::simulated {

// A snapshot of the present instruments: number n is the n-th present entry of the bus file
// when the snapshot was taken, for as long as the snapshot lives.
class SimulatedDeviceList final : public DeviceInterfaceList {
  public:
    explicit SimulatedDeviceList(std::vector<std::shared_ptr<AttachedInstrument>> devices)
        : devices_(std::move(devices)) {}
    std::size_t size() const override { return devices_.size(); }
    const std::shared_ptr<AttachedInstrument>& at(std::size_t number) const {
        return devices_[number];
    }

  private:
    const std::vector<std::shared_ptr<AttachedInstrument>> devices_;
};

// Control transfers take the instrument's latency on the clock. The clock sleeps in whole
// milliseconds, so the microseconds are summed per connection object and slept once they make
// a millisecond: a latency of 250 us costs 1 ms every fourth transfer, the right time on
// average without spinning.
class SimulatedDevice final : public UsbDevice {
  public:
    explicit SimulatedDevice(std::shared_ptr<platform::Clock> clock);
    ~SimulatedDevice() override;

    [[nodiscard]] TransportStatus open(int deviceNumber, const DeviceInterfaceList* list) override;
    void close() override;
    bool isOpen() const override;
    [[nodiscard]] TransportStatus readDeviceDescriptor(
        std::span<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor) override;
    [[nodiscard]] TransportStatus readStringDescriptor(uint8_t index, uint16_t languageId,
                                                       uint8_t* buffer, uint32_t& size) override;
    [[nodiscard]] TransportStatus vendorInRequest(const VendorRequest& request, uint8_t* buffer,
                                                  uint32_t& length) override;
    [[nodiscard]] TransportStatus vendorOutRequest(const VendorRequest& request,
                                                   const uint8_t* buffer,
                                                   uint32_t& length) override;
    [[nodiscard]] TransportStatus selectConfiguration() override;
    [[nodiscard]] TransportStatus bindPipe(uint8_t endpoint,
                                           std::unique_ptr<PipeBinding>& binding) override;

  private:
    // A control transfer with the instrument's latency; `in` receives an IN reply.
    [[nodiscard]] TransportStatus controlTransfer(const SetupPacket& setup,
                                                  std::span<const uint8_t> dataOut, uint8_t* in,
                                                  uint32_t& length);
    void closeLocked();

    const std::shared_ptr<platform::Clock> clock_;
    // Serialises control operations, open and close; pipe transfers run outside it.
    mutable std::mutex controlMutex_;
    std::shared_ptr<AttachedInstrument> instrument_;  // null while closed
    std::shared_ptr<Connection> connection_;
    uint32_t latencyCarryUs_ = 0;
};

}  // namespace tarvek::transport::simulated
