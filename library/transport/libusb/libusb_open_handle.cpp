// One open libusb device handle shared by a connection object and its pipe bindings.
#include "library/transport/libusb/libusb_open_handle.h"

#include "library/transport/libusb/libusb_status.h"

namespace tarvek::transport::libusb {

namespace {
constexpr int kInterfaceNumber = 0;
}

OpenHandle::OpenHandle(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle)
    : context_(std::move(context)), handle_(handle) {
    // A kernel driver bound to interface 0 is detached for our claim and given back at
    // release. Not every platform can do this; then a claim simply meets the driver.
    (void)libusb_set_auto_detach_kernel_driver(handle_, 1);
}

OpenHandle::~OpenHandle() {
    close();
}

TransportStatus OpenHandle::bind(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return TRANSPORT_NOT_OPEN;
    }
    if (boundEndpoints_.contains(endpoint)) {
        return TRANSPORT_PIPE_BOUND;
    }
    if (boundEndpoints_.empty()) {
        if (const int result = libusb_claim_interface(handle_, kInterfaceNumber);
            result != LIBUSB_SUCCESS) {
            return transportStatusFromLibusb(result);
        }
    }
    boundEndpoints_.insert(endpoint);
    return TRANSPORT_SUCCESS;
}

void OpenHandle::unbind(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    if (boundEndpoints_.erase(endpoint) == 0 || closed_) {
        return;
    }
    if (boundEndpoints_.empty()) {
        (void)libusb_release_interface(handle_, kInterfaceNumber);
    }
}

TransportStatus OpenHandle::clearHalt(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return TRANSPORT_NOT_OPEN;
    }
    return transportStatusFromLibusb(libusb_clear_halt(handle_, endpoint));
}

TransportStatus OpenHandle::submitTransfer(libusb_transfer* transfer) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return TRANSPORT_NOT_OPEN;
    }
    transfer->dev_handle = handle_;
    if (const int result = libusb_submit_transfer(transfer); result != LIBUSB_SUCCESS) {
        return transportStatusFromLibusb(result);
    }
    inFlight_.insert(transfer);
    return TRANSPORT_SUCCESS;
}

void OpenHandle::endTransfer(libusb_transfer* transfer) {
    {
        std::lock_guard lock(mutex_);
        inFlight_.erase(transfer);
    }
    transfersEnded_.notify_all();
}

void OpenHandle::close() {
    std::unique_lock lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    // libusb must never close a handle with a transfer pending: it would free what the
    // kernel still writes into. Cancelled transfers end through their owners' event loops.
    for (libusb_transfer* transfer : inFlight_) {
        (void)libusb_cancel_transfer(transfer);
    }
    transfersEnded_.wait(lock, [this] { return inFlight_.empty(); });
    if (!boundEndpoints_.empty()) {
        (void)libusb_release_interface(handle_, kInterfaceNumber);
        boundEndpoints_.clear();
    }
    libusb_close(handle_);
    handle_ = nullptr;
}

}  // namespace tarvek::transport::libusb
