// A libusb context of the backend's own, shared by the bus, its lists, devices and bindings,
// so that libusb_exit runs only after the last of them let go.
#pragma once

#include <libusb.h>

#include <memory>

namespace tarvek::transport::libusb {

class LibusbContext {
  public:
    // Null when libusb cannot start (no USB on the machine): the bus then lists nothing.
    static std::shared_ptr<LibusbContext> create();

    explicit LibusbContext(libusb_context* context) : context_(context) {}
    ~LibusbContext();
    LibusbContext(const LibusbContext&) = delete;
    LibusbContext& operator=(const LibusbContext&) = delete;

    libusb_context* get() const { return context_; }
    bool hasHotplug() const;

  private:
    libusb_context* context_;
};

}  // namespace tarvek::transport::libusb
