// One endpoint of an open device bound for bulk or interrupt transfers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "library/transport/libusb/libusb_open_handle.h"
#include "library/transport/transport.h"

namespace tarvek::transport::libusb {

class LibusbPipeBinding final : public PipeBinding {
  public:
    // `handle` has already bound `endpoint`; the binding unbinds it when destroyed.
    LibusbPipeBinding(std::shared_ptr<OpenHandle> handle, uint8_t endpoint, EndpointKind kind);
    ~LibusbPipeBinding() override;
    LibusbPipeBinding(const LibusbPipeBinding&) = delete;
    LibusbPipeBinding& operator=(const LibusbPipeBinding&) = delete;

    [[nodiscard]] TransportStatus resetPipe() override;
    [[nodiscard]] TransportStatus pipeRead(uint8_t* buffer, uint32_t& length,
                                           uint32_t timeoutMs) override;
    [[nodiscard]] TransportStatus pipeReadGivingWay(uint8_t* buffer, uint32_t& length,
                                                    uint32_t timeoutMs,
                                                    const OthersWaiting& othersWaiting) override;
    [[nodiscard]] TransportStatus pipeWrite(const uint8_t* buffer, uint32_t& length,
                                            uint32_t timeoutMs) override;

  private:
    // One transfer. With `giveWay`, cancelled when it answers true before the transfer ended;
    // `gaveWay` then tells so, and `length` counts what came before the cancel.
    [[nodiscard]] TransportStatus transfer(uint8_t* buffer, uint32_t& length, uint32_t timeoutMs,
                                           const std::function<bool()>* giveWay, bool* gaveWay);

    std::shared_ptr<OpenHandle> handle_;
    uint8_t endpoint_;
    EndpointKind kind_;
    // Taken at the first transfer, kept until unbinding: a bulk read of many packets claims
    // once. Transfers of one binding are not concurrent (see PipeBinding).
    OpenHandle::ClaimShare claim_;
};

}  // namespace tarvek::transport::libusb
