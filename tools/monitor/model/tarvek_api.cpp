// Forwards the monitor's library interface to the exports of the loaded Tarvek64.
#include "tools/common/status_names.h"
#include "tools/common/status_text.h"
#include "tools/monitor/model/monitor_api.h"

namespace tarvek::monitor {

ZtStatus TarvekApi::updateDeviceList() {
    // Every method here passes its arguments through and returns the export's result unchanged,
    // with no checks or translation added.
    return ZtUpdateDeviceList();
}

int TarvekApi::deviceCount() {
    return ZtGetDeviceCount();
}

ZtStatus TarvekApi::deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                               int32_t* serialNumber, int32_t* modelSerialNumber) {
    return ZtGetDeviceInfo(index, vendorId, productId, serialNumber, modelSerialNumber);
}

ZtStatus TarvekApi::openDevice(const char* resourceName, int32_t* deviceHandle) {
    return ZtOpenDevice(resourceName, deviceHandle);
}

ZtStatus TarvekApi::closeDevice(int32_t deviceHandle) {
    return ZtCloseDevice(deviceHandle);
}

// The library writes the attribute into attrState; the callers in this program pass 256-byte
// buffers.
ZtStatus TarvekApi::getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) {
    return ZtGetAttribute(deviceHandle, attribute, attrState);
}

ZtStatus TarvekApi::getRegister(int32_t deviceHandle, int32_t regId, int32_t channelId, void* value,
                                int32_t size) {
    return ZtGetRegister(deviceHandle, regId, channelId, value, size);
}

ZtStatus TarvekApi::setRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                const void* value, int32_t size) {
    return ZtSetRegister(deviceHandle, regId, channelId, value, size);
}

ZtStatus TarvekApi::handleEvent(int32_t deviceHandle, int32_t* eventId, int32_t* lParam,
                                int32_t* wParam) {
    // lParam and wParam arrive as the event's value and qualifier in drainEvents.
    return ZtHandleEvent(deviceHandle, eventId, lParam, wParam);
}

std::string TarvekApi::errorText(ZtStatus status) {
    // The text comes from tools::statusText, not from an export of the loaded library.
    return tools::statusText(status);
}

}  // namespace tarvek::monitor
