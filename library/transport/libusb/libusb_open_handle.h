// One open libusb device handle, shared by the connection object that opened it and the pipe
// bindings made on it, with the claim of interface 0 and the transfers in flight.
#pragma once

#include <libusb.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "library/transport/libusb/libusb_context.h"
#include "library/transport/transport.h"

namespace tarvek::transport::libusb {

class OpenHandle {
  public:
    OpenHandle(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle);
    ~OpenHandle();
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;

    libusb_device_handle* handle() const { return handle_; }
    libusb_context* context() const { return context_->get(); }

    // Claims interface 0 for `endpoint` unless it is already bound on this handle. The claim
    // is taken with the first binding and held while any binding lives: on Linux a claim is
    // exclusive across processes, and sessions of other processes must be able to use the
    // instrument between our transfers.
    [[nodiscard]] TransportStatus bind(uint8_t endpoint);
    void unbind(uint8_t endpoint);

    // Clears the halt of `endpoint` (blocks for one control transfer).
    [[nodiscard]] TransportStatus clearHalt(uint8_t endpoint);

    // Submits `transfer` (filled but for its handle) and registers it so that close can
    // cancel it. TRANSPORT_NOT_OPEN once closing began. Every success needs endTransfer
    // after the transfer's callback ran.
    [[nodiscard]] TransportStatus submitTransfer(libusb_transfer* transfer);
    void endTransfer(libusb_transfer* transfer);

    // Cancels the transfers in flight, waits for their end, releases the claim and closes
    // the handle. Later calls and transfers find the handle closed. Idempotent.
    void close();

  private:
    std::shared_ptr<LibusbContext> context_;
    libusb_device_handle* handle_;

    // Guards everything below. Taken after the connection object's control lock; libusb is
    // never waited on for a transfer while it is held.
    std::mutex mutex_;
    std::condition_variable transfersEnded_;
    bool closed_ = false;
    std::set<uint8_t> boundEndpoints_;
    std::set<libusb_transfer*> inFlight_;
};

}  // namespace tarvek::transport::libusb
