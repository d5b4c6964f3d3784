// A libusb context of the backend's own.
#include "library/transport/libusb/libusb_context.h"

namespace tarvek::transport::libusb {

std::shared_ptr<LibusbContext> LibusbContext::create() {
    // Never the default context: a host program may use libusb on its own, and its settings
    // and hot-plug callbacks must not meet ours. libusb opens its descriptors close-on-exec,
    // so a child that a host forks and execs inherits none of them.
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS) {
        return nullptr;
    }
    return std::make_shared<LibusbContext>(context);
}

LibusbContext::~LibusbContext() {
    libusb_exit(context_);
}

bool LibusbContext::hasHotplug() const {
    return libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
}

}  // namespace tarvek::transport::libusb
