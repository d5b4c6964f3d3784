// Forwards the scanner's library interface to the exports of the loaded Tarvek64.
#include "tools/scanner/model/library_api.h"

namespace tarvek::scanner {

// Every method here forwards its arguments to the matching Tarvek64 export and returns the
// library's status unchanged, keeping nothing of its own.
ZtStatus TarvekLibrary::libInit() {
    return ZtLibInit();
}

ZtStatus TarvekLibrary::libExit() {
    return ZtLibExit();
}

ZtStatus TarvekLibrary::updateDeviceList() {
    return ZtUpdateDeviceList();
}

int TarvekLibrary::deviceCount() {
    return ZtGetDeviceCount();
}

ZtStatus TarvekLibrary::deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                                   int32_t* serialNumber, int32_t* modelSerialNumber) {
    return ZtGetDeviceInfo(index, vendorId, productId, serialNumber, modelSerialNumber);
}

// readModelText treats a negative status as a failed open and then uses neither the handle nor
// closeDevice.
ZtStatus TarvekLibrary::openDevice(const char* resourceName, int32_t* deviceHandle) {
    return ZtOpenDevice(resourceName, deviceHandle);
}

// No buffer size is passed: readModelText hands a zeroed 256-byte buffer for the model name.
ZtStatus TarvekLibrary::getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) {
    return ZtGetAttribute(deviceHandle, attribute, attrState);
}

// readModelText calls this after each getAttribute, so every successful open gets closed.
ZtStatus TarvekLibrary::closeDevice(int32_t deviceHandle) {
    return ZtCloseDevice(deviceHandle);
}

}  // namespace tarvek::scanner
