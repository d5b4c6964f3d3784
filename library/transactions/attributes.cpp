// Session attributes: plain fields of the session, the library's SnoozeTimer, a constant, and
// the model name read from the instrument at every call.
#include "library/transactions/attributes.h"

#include "library/transactions/transfer_status.h"
#include "library/transport/string_descriptor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace tarvek {
namespace {

enum class Access { Undefined, ReadOnly, ReadWrite };

// Used by setAttribute only: read-only ids return ZT_ERROR_ATTRIBUTE_READ_ONLY, and ids missing
// here return ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED.
Access accessOf(int32_t attribute) {
    switch (attribute) {
        case ZT_ATTR_RESOURCE_NAME:
        case ZT_ATTR_VENDOR_ID:
        case ZT_ATTR_PRODUCT_ID:
        case ZT_ATTR_LIB_REVISION:
        case ZT_ATTR_MODEL_NAME:
        case ZT_ATTR_SNOOZE_TIMER:
            return Access::ReadOnly;
        case ZT_ATTR_USER_DATA:
        case ZT_ATTR_TIMEOUT:
        case ZT_ATTR_WAIT_FOR_COMPLETION:
        case ZT_ATTR_COMPLETION_EVENT_ID:
        case ZT_ATTR_BULK_IN_ENDPOINT:
        case ZT_ATTR_EVENT_HANDLING:
        case ZT_ATTR_CHECK_ACKNOWLEDGE:
        case ZT_ATTR_READ_MODE:
        case ZT_ATTR_SKIP_COMPLETION_WAIT:
            return Access::ReadWrite;
        default:
            return Access::Undefined;
    }
}

template <typename T>
ZtStatus store(void* attrState, T value) {
    // Copies exactly sizeof(T) bytes, so a 16-bit attribute writes only 2 bytes of the caller's
    // storage. memcpy does not need attrState to be aligned for T.
    std::memcpy(attrState, &value, sizeof value);
    return ZT_SUCCESS;
}

// Callers provide 256 bytes for a text attribute.
constexpr std::size_t kTextAttributeLimit = 255;

ZtStatus storeText(void* attrState, const char* text, std::size_t length) {
    // A longer text is cut, so at most 256 bytes are written: a 300-character resource name gives
    // 255 characters and the zero.
    length = std::min(length, kTextAttributeLimit);
    std::memcpy(attrState, text, length);
    static_cast<char*>(attrState)[length] = '\0';
    return ZT_SUCCESS;
}

// Offset of iProduct in the device descriptor.
constexpr std::size_t kProductIndexOffset = 15;

// The product string as 8-bit text (the low byte of each UTF-16LE unit); the count received
// decides the length, not the descriptor's own length byte, which the instrument may get wrong.
ZtStatus readModelName(const SessionLink& link, void* attrState) {
    // A session whose connection is gone has no device to ask, unlike the other attributes, which
    // come from stored fields.
    if (link.usbDevice == nullptr) {
        return ZT_ERROR_DEVICE_DISCONNECTED;
    }
    std::array<uint8_t, transport::DEVICE_DESCRIPTOR_SIZE> device{};
    transport::TransportStatus status = link.usbDevice->readDeviceDescriptor(device);
    if (status != transport::TRANSPORT_SUCCESS) {
        // Without the descriptor there is no product string index to ask for.
        return libraryStatusOf(TransferStep::DescriptorRead, status);
    }
    // String index 0 is the language table, not a text: an instrument without a product string
    // has no model name, just as when none of its bytes arrive.
    if (device[kProductIndexOffset] == 0) {
        // The descriptor was read, but there is no product string to fetch.
        return ZT_ERROR_SYSTEM_ERROR;
    }
    std::array<uint8_t, kProductStringReadSize> text{};
    // On input, received is the room in text; the transport replaces it with the count delivered.
    auto received = static_cast<uint32_t>(text.size());
    status =
        link.usbDevice->readStringDescriptor(device[kProductIndexOffset], 0, text.data(), received);
    if (status != transport::TRANSPORT_SUCCESS) {
        return libraryStatusOf(TransferStep::DescriptorRead, status);
    }
    // The count is capped at the buffer size, so a larger count reported by the transport cannot
    // read past the array.
    const std::size_t count = std::min<std::size_t>(received, text.size());
    if (count == 0) {
        return ZT_ERROR_SYSTEM_ERROR;
    }
    const std::string name = transport::lowBytesOfDescriptor(std::span(text.data(), count));
    return storeText(attrState, name.data(), name.size());
}

ZtStatus readAttribute(SessionPort& port, const SessionLink& link, int32_t attribute,
                       void* attrState) {
    // The attributes are read from the link that resolve filled in, not from the table.
    const SessionAttributes& a = link.attributes;
    switch (attribute) {
        case ZT_ATTR_USER_DATA:
            return store<int32_t>(attrState, a.userData);
        case ZT_ATTR_RESOURCE_NAME:
            return storeText(attrState, link.resourceName.c_str(), link.resourceName.size());
        case ZT_ATTR_TIMEOUT:
            return store<uint32_t>(attrState, a.timeoutMs);
        case ZT_ATTR_VENDOR_ID:
            return store<int32_t>(attrState, link.vendorId);
        case ZT_ATTR_PRODUCT_ID:
            return store<int32_t>(attrState, link.productId);
        case ZT_ATTR_LIB_REVISION:
            // Subtracting 1 drops the literal's zero byte, leaving 18 characters; storeText writes
            // the zero back.
            return storeText(attrState, kLibraryRevision, sizeof kLibraryRevision - 1);
        case ZT_ATTR_MODEL_NAME:
            // The instrument is read on every call, so this attribute can fail with a transport
            // status while the others still succeed.
            return readModelName(link, attrState);
        case ZT_ATTR_WAIT_FOR_COMPLETION:
            return store<uint16_t>(attrState, a.waitForCompletion);
        case ZT_ATTR_COMPLETION_EVENT_ID:
            return store<uint16_t>(attrState, a.completionEventId);
        case ZT_ATTR_BULK_IN_ENDPOINT:
            return store<uint16_t>(attrState, a.bulkInEndpointSelect);
        case ZT_ATTR_SNOOZE_TIMER:
            // The snooze timer belongs to the library through the port, not to this session.
            return store<int32_t>(attrState, port.snoozeTimer());
        case ZT_ATTR_EVENT_HANDLING:
            return store<uint16_t>(attrState, a.eventHandlingEnabled);
        case ZT_ATTR_CHECK_ACKNOWLEDGE:
            return store<uint16_t>(attrState, a.checkAcknowledge);
        case ZT_ATTR_READ_MODE:
            return store<uint16_t>(attrState, a.readMode);
        case ZT_ATTR_SKIP_COMPLETION_WAIT:
            return store<uint16_t>(attrState, a.skipCompletionWait);
        // Nothing is written to attrState for an unknown id.
        default:
            return ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED;
    }
}

void writeAttribute(SessionAttributes& a, int32_t attribute, int32_t value) {
    // The truncation is computed once for all 16-bit fields. For example, 0x12345 stores 0x2345,
    // and -1 stores 0xFFFF.
    const auto low16 = static_cast<uint16_t>(value);
    switch (attribute) {
        case ZT_ATTR_USER_DATA:
            a.userData = value;
            break;
        case ZT_ATTR_TIMEOUT:
            // The bits are reinterpreted, so -1 becomes 0xFFFFFFFF.
            a.timeoutMs = static_cast<uint32_t>(value);
            break;
        case ZT_ATTR_WAIT_FOR_COMPLETION:
            a.waitForCompletion = low16;
            break;
        case ZT_ATTR_COMPLETION_EVENT_ID:
            a.completionEventId = low16;
            break;
        case ZT_ATTR_BULK_IN_ENDPOINT:
            a.bulkInEndpointSelect = low16;
            break;
        case ZT_ATTR_EVENT_HANDLING:
            a.eventHandlingEnabled = low16;
            break;
        case ZT_ATTR_CHECK_ACKNOWLEDGE:
            a.checkAcknowledge = low16;
            break;
        case ZT_ATTR_READ_MODE:
            a.readMode = low16;
            break;
        case ZT_ATTR_SKIP_COMPLETION_WAIT:
            a.skipCompletionWait = low16;
            break;
        default:
            // Ids that are not writable never reach this function from setAttribute, so this
            // branch leaves the attributes unchanged.
            break;
    }
}

}  // namespace

ZtStatus getAttribute(SessionPort& port, int32_t deviceHandle, int32_t attribute, void* attrState) {
    SessionLink link;
    // The handle is resolved before attrState is checked, so a stale handle passed with a null
    // pointer reports the session error.
    const ZtStatus resolved = port.resolve(deviceHandle, link);
    if (resolved != ZT_SUCCESS) {
        return resolved;
    }
    if (attrState == nullptr) {
        return ZT_ERROR_NULL_POINTER;
    }
    return readAttribute(port, link, attribute, attrState);
}

ZtStatus setAttribute(SessionPort& port, int32_t deviceHandle, int32_t attribute,
                      int32_t attrState) {
    // The access class is decided before the session is touched, so the lambda and the final
    // switch agree.
    const Access access = accessOf(attribute);
    // The session is checked first even for an id that cannot be set, so a stale handle is
    // always reported as such.
    const ZtStatus changed =
        port.changeAttributes(deviceHandle, [&](SessionAttributes& attributes) {
            // The change runs only after changeAttributes has accepted the handle. For read-only
            // or unknown ids, the call only validates the session.
            if (access == Access::ReadWrite) {
                writeAttribute(attributes, attribute, attrState);
            }
        });
    if (changed != ZT_SUCCESS) {
        return changed;
    }
    // The status depends only on the access class, once the session check has passed.
    switch (access) {
        case Access::ReadWrite:
            return ZT_SUCCESS;
        case Access::ReadOnly:
            return ZT_ERROR_ATTRIBUTE_READ_ONLY;
        case Access::Undefined:
            break;
    }
    // Undefined ids end here, after the handle was found valid.
    return ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED;
}

}  // namespace tarvek
