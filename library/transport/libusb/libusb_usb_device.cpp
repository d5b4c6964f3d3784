// The connection object of one device on the libusb bus.
#include "library/transport/libusb/libusb_usb_device.h"

#include <algorithm>
#include <optional>
#include <string>

#include "library/transport/libusb/libusb_pipe_binding.h"
#include "library/transport/libusb/libusb_status.h"

namespace tarvek::transport::libusb {

namespace {

// The interface has no time-out for control requests. A device that never answers must not
// hang its caller (and every other control request queued behind it) for ever.
constexpr unsigned int kControlTimeoutMs = 5000;

// A string descriptor cannot exceed 255 bytes (its length field is one byte), and some
// devices fail a request for more.
constexpr uint32_t kMaxStringDescriptorSize = 255;

// libusb's Linux backend refuses a control transfer that carries more data than this
// (LIBUSB_ERROR_INVALID_PARAM), though wLength could ask for 65535 bytes.
constexpr uint32_t kMaxControlLength = 4096;
// bmRequestType: vendor request to the device, in either direction.
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kConfigurationIndex = 0;
constexpr uint8_t kInterfaceNumber = 0;

struct ConfigDescriptor {
    libusb_config_descriptor* descriptor = nullptr;
    ~ConfigDescriptor() { libusb_free_config_descriptor(descriptor); }
};

// The kind of `endpoint` in interface 0, alternate setting 0 of `config`; none when the
// interface lacks it or it cannot carry bulk or interrupt transfers.
std::optional<EndpointKind> endpointKind(const libusb_config_descriptor& config, uint8_t endpoint) {
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        if (interface.num_altsetting < 1 ||
            interface.altsetting[0].bInterfaceNumber != kInterfaceNumber) {
            continue;
        }
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& candidate = setting.endpoint[e];
            if (candidate.bEndpointAddress != endpoint) {
                continue;
            }
            switch (candidate.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) {
                case LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK:
                    return EndpointKind::Bulk;
                case LIBUSB_ENDPOINT_TRANSFER_TYPE_INTERRUPT:
                    return EndpointKind::Interrupt;
                default:
                    return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

LibusbUsbDevice::~LibusbUsbDevice() {
    close();
}

TransportStatus LibusbUsbDevice::open(int deviceNumber, const DeviceInterfaceList* list) {
    std::lock_guard lock(mutex_);
    if (open_) {
        return TRANSPORT_ALREADY_OPEN;
    }
    const auto* ours = dynamic_cast<const LibusbDeviceList*>(list);
    if (ours == nullptr || deviceNumber < 0 ||
        static_cast<std::size_t>(deviceNumber) >= ours->size()) {
        return TRANSPORT_NO_INSTANCE;
    }
    const ListedDevice& listed = ours->at(static_cast<std::size_t>(deviceNumber));
    if (listed.vendorId == INSTRUMENT_VENDOR_ID) {
        libusb_device_handle* handle = nullptr;
        if (const int result = libusb_open(listed.device, &handle); result != LIBUSB_SUCCESS) {
            return transportStatusFromLibusb(result);
        }
        handle_ =
            std::make_shared<OpenHandle>(ours->context(), handle, claimGateName(listed.device));
    }
    descriptor_ = listed.descriptor;
    device_ = libusb_ref_device(listed.device);
    context_ = ours->context();
    open_ = true;
    return TRANSPORT_SUCCESS;
}

void LibusbUsbDevice::close() {
    std::lock_guard lock(mutex_);
    if (!open_) {
        return;
    }
    if (handle_ != nullptr) {
        // Bindings that outlive the object keep the closed handle; their transfers then
        // answer TRANSPORT_NOT_OPEN.
        handle_->close();
        handle_.reset();
    }
    libusb_unref_device(device_);
    device_ = nullptr;
    context_.reset();
    open_ = false;
}

TransportStatus LibusbUsbDevice::usableLocked() const {
    if (!open_) {
        return TRANSPORT_NOT_OPEN;
    }
    return handle_ != nullptr ? TRANSPORT_SUCCESS : TRANSPORT_FAILURE;
}

TransportStatus LibusbUsbDevice::readDeviceDescriptor(
    std::span<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor) {
    std::lock_guard lock(mutex_);
    if (!open_) {
        return TRANSPORT_NOT_OPEN;
    }
    std::copy(descriptor_.begin(), descriptor_.end(), descriptor.begin());
    return TRANSPORT_SUCCESS;
}

TransportStatus LibusbUsbDevice::readStringDescriptor(uint8_t index, uint16_t languageId,
                                                      uint8_t* buffer, uint32_t& size) {
    const uint32_t requested = std::min(size, kMaxStringDescriptorSize);
    size = 0;
    std::lock_guard lock(mutex_);
    if (const TransportStatus status = usableLocked(); status != TRANSPORT_SUCCESS) {
        return status;
    }
    if (buffer == nullptr && requested != 0) {
        return TRANSPORT_INVALID_PARAMETER;
    }
    // Raw GET_DESCRIPTOR with the caller's language id (0 included): libusb's own string
    // helpers would insist on the first language of the device and convert to ASCII.
    const int result = libusb_get_string_descriptor(handle_->handle(), index, languageId, buffer,
                                                    static_cast<int>(requested));
    if (result < 0) {
        return transportStatusFromLibusb(result);
    }
    size = static_cast<uint32_t>(result);
    return TRANSPORT_SUCCESS;
}

TransportStatus LibusbUsbDevice::vendorInRequest(const VendorRequest& request, uint8_t* buffer,
                                                 uint32_t& length) {
    return vendorRequest(kVendorIn, request, buffer, length);
}

TransportStatus LibusbUsbDevice::vendorOutRequest(const VendorRequest& request,
                                                  const uint8_t* buffer, uint32_t& length) {
    // libusb takes one non-const buffer for both directions; an OUT request only reads it.
    return vendorRequest(kVendorOut, request, const_cast<uint8_t*>(buffer), length);
}

TransportStatus LibusbUsbDevice::vendorRequest(uint8_t requestType, const VendorRequest& request,
                                               uint8_t* buffer, uint32_t& length) {
    // A reader may offer more room than a control transfer fills: it asks for what one
    // carries, and the device sends at most that.
    const uint32_t requested =
        requestType == kVendorIn ? std::min(length, kMaxControlLength) : length;
    length = 0;
    std::lock_guard lock(mutex_);
    if (const TransportStatus status = usableLocked(); status != TRANSPORT_SUCCESS) {
        return status;
    }
    if (requested > kMaxControlLength || (buffer == nullptr && requested != 0)) {
        return TRANSPORT_INVALID_PARAMETER;
    }
    // No interface claim: control requests to the device need none, and a claim would lock
    // out the other processes that share the instrument.
    const int result = libusb_control_transfer(handle_->handle(), requestType, request.request,
                                               request.value, request.index, buffer,
                                               static_cast<uint16_t>(requested), kControlTimeoutMs);
    if (result < 0) {
        return transportStatusFromLibusb(result);
    }
    length = static_cast<uint32_t>(result);
    return TRANSPORT_SUCCESS;
}

TransportStatus LibusbUsbDevice::selectConfiguration() {
    std::lock_guard lock(mutex_);
    if (const TransportStatus status = usableLocked(); status != TRANSPORT_SUCCESS) {
        return status;
    }
    ConfigDescriptor wanted;
    if (const int result =
            libusb_get_config_descriptor(device_, kConfigurationIndex, &wanted.descriptor);
        result != LIBUSB_SUCCESS) {
        return transportStatusFromLibusb(result);
    }
    int active = 0;
    if (const int result = libusb_get_configuration(handle_->handle(), &active);
        result != LIBUSB_SUCCESS) {
        return transportStatusFromLibusb(result);
    }
    // Setting the configuration that is already active resets the device on Linux, which
    // would break the transfers of every other process on the instrument. Interface 0 runs
    // its alternate setting 0 from the moment the configuration is set; selecting it anew
    // would need a claim. libusb splits transfers itself, so there is no maximum transfer
    // size to set.
    if (active == wanted.descriptor->bConfigurationValue) {
        return TRANSPORT_SUCCESS;
    }
    const int result =
        libusb_set_configuration(handle_->handle(), wanted.descriptor->bConfigurationValue);
    handle_->forgetKinds();  // even after a failure: which configuration is active is unsure
    return transportStatusFromLibusb(result);
}

TransportStatus LibusbUsbDevice::bindPipe(uint8_t endpoint, std::unique_ptr<PipeBinding>& binding) {
    std::lock_guard lock(mutex_);
    if (const TransportStatus status = usableLocked(); status != TRANSPORT_SUCCESS) {
        return status;
    }
    std::optional<EndpointKind> kind = handle_->knownKind(endpoint);
    if (!kind) {
        ConfigDescriptor active;
        if (const int result = libusb_get_active_config_descriptor(device_, &active.descriptor);
            result != LIBUSB_SUCCESS) {
            // An unconfigured device has no endpoints but endpoint 0.
            return result == LIBUSB_ERROR_NOT_FOUND ? TRANSPORT_NO_PIPE
                                                    : transportStatusFromLibusb(result);
        }
        kind = endpointKind(*active.descriptor, endpoint);
        if (!kind) {
            return TRANSPORT_NO_PIPE;
        }
        handle_->rememberKind(endpoint, *kind);
    }
    if (const TransportStatus status = handle_->bind(endpoint); status != TRANSPORT_SUCCESS) {
        return status;
    }
    binding = std::make_unique<LibusbPipeBinding>(handle_, endpoint, *kind);
    return TRANSPORT_SUCCESS;
}

}  // namespace tarvek::transport::libusb
