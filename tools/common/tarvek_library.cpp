// Forwards the programs' library interface to the exports of the loaded Tarvek64.
#include "tools/common/library_api.h"
#include "tools/common/status_text.h"

namespace tarvek::tools {

// Each method here but errorText calls one library export with its arguments in the same order and
// returns that export's result unchanged, so a status means exactly what the library reports.
ZtStatus TarvekLibrary::libInit() {
    return ZtLibInit();
}

ZtStatus TarvekLibrary::libExit() {
    return ZtLibExit();
}

ZtStatus TarvekLibrary::updateDeviceList() {
    return ZtUpdateDeviceList();
}

// Returns the export's count itself rather than a status.
int TarvekLibrary::deviceCount() {
    return ZtGetDeviceCount();
}

// The four out-pointers go to the library as given; this layer reads none of them.
ZtStatus TarvekLibrary::deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                                   int32_t* serialNumber, int32_t* modelSerialNumber) {
    return ZtGetDeviceInfo(index, vendorId, productId, serialNumber, modelSerialNumber);
}

ZtStatus TarvekLibrary::openDevice(const char* resourceName, int32_t* deviceHandle) {
    return ZtOpenDevice(resourceName, deviceHandle);
}

ZtStatus TarvekLibrary::closeDevice(int32_t deviceHandle) {
    return ZtCloseDevice(deviceHandle);
}

// attrState is passed through untouched, so the caller's buffer must be as large as what the
// library writes for that attribute.
ZtStatus TarvekLibrary::getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) {
    return ZtGetAttribute(deviceHandle, attribute, attrState);
}

ZtStatus TarvekLibrary::setAttribute(int32_t deviceHandle, int32_t attribute, int32_t attrState) {
    return ZtSetAttribute(deviceHandle, attribute, attrState);
}

// size is the caller's count of bytes at value, passed on as a signed 32-bit number.
ZtStatus TarvekLibrary::getRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                    void* value, int32_t size) {
    return ZtGetRegister(deviceHandle, regId, channelId, value, size);
}

ZtStatus TarvekLibrary::setRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                    const void* value, int32_t size) {
    return ZtSetRegister(deviceHandle, regId, channelId, value, size);
}

// Forwards one call of ZtHandleEvent; any waiting or looping over the queue is up to the caller.
ZtStatus TarvekLibrary::handleEvent(int32_t deviceHandle, int32_t* eventId, int32_t* lParam,
                                    int32_t* wParam) {
    return ZtHandleEvent(deviceHandle, eventId, lParam, wParam);
}

ZtStatus TarvekLibrary::flushEventQueue(int32_t deviceHandle) {
    return ZtFlushEventQueue(deviceHandle);
}

ZtStatus TarvekLibrary::sendCommand(int32_t deviceHandle, int32_t commandId) {
    return ZtSendCommand(deviceHandle, commandId);
}

ZtStatus TarvekLibrary::getStatus(int32_t deviceHandle) {
    return ZtGetStatus(deviceHandle);
}

ZtStatus TarvekLibrary::readData(int32_t deviceHandle, int32_t classId, void* buffer,
                                 int32_t size) {
    return ZtReadData(deviceHandle, classId, buffer, size);
}

ZtStatus TarvekLibrary::writeData(int32_t deviceHandle, int32_t classId, const void* buffer,
                                  int32_t size) {
    return ZtWriteData(deviceHandle, classId, buffer, size);
}

// The one method that does not call its export directly: statusText reads ZtGetErrorString into a
// 256-character buffer, so a longer text comes back cut.
std::string TarvekLibrary::errorText(ZtStatus status) {
    return statusText(status);
}

}  // namespace tarvek::tools
