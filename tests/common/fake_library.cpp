// The fake library: sessions are opened by the exact module resource string of a listed module.
#include "tests/common/fake_library.h"

#include <cstring>

#include "tools/common/resource_string.h"
#include "tools/common/status_names.h"

namespace tarvek::tools::testing {

// Each call is counted, and initResult is returned as set.
ZtStatus FakeLibrary::libInit() {
    ++inits;
    return initResult;
}

ZtStatus FakeLibrary::libExit() {
    ++exits;
    return ZT_SUCCESS;
}

ZtStatus FakeLibrary::updateDeviceList() {
    ++updates;
    // A failed update leaves listed_ as it was, so changes to modules become visible only after a
    // successful update.
    if (updateResult < 0) {
        return updateResult;
    }
    listed_ = modules;
    return ZT_SUCCESS;
}

// Counts the modules of the last successful update, not modules as they stand now.
int FakeLibrary::deviceCount() {
    return static_cast<int>(listed_.size());
}

ZtStatus FakeLibrary::deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                                 int32_t* serialNumber, int32_t* modelSerialNumber) {
    if (index < 0 || static_cast<std::size_t>(index) >= listed_.size()) {
        return ZT_ERROR_PARAMETER1;
    }
    const FakeModule& module = listed_[static_cast<std::size_t>(index)];
    *vendorId = module.vendorId;
    *productId = module.productId;
    *serialNumber = module.serialNumber;
    *modelSerialNumber = module.modelSerialNumber;
    return ZT_SUCCESS;
}

// Example: the second listed module gets handle 2. Handles are list index plus one, so 0 is never
// given out. When strings repeat, the first match wins. A non-openable match fails as not found
// without looking further.
ZtStatus FakeLibrary::openDevice(const char* resourceName, int32_t* deviceHandle) {
    ++opens;
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        const FakeModule& module = listed_[i];
        if (tools::formatResourceString(module.vendorId, module.productId, module.serialNumber) ==
            resourceName) {
            if (!module.openable) {
                return ZT_ERROR_RESOURCE_NOT_FOUND;
            }
            *deviceHandle = static_cast<int32_t>(i) + 1;
            return ZT_SUCCESS;
        }
    }
    return ZT_ERROR_RESOURCE_NOT_FOUND;
}

ZtStatus FakeLibrary::getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) {
    // Valid handles run from 1 to the listed count; any other attribute or handle is refused.
    if (attribute != ZT_ATTR_MODEL_NAME || deviceHandle < 1 ||
        static_cast<std::size_t>(deviceHandle) > listed_.size()) {
        return ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED;
    }
    auto* text = static_cast<char*>(attrState);
    // The caller's buffer must hold 256 bytes, since no terminating zero is written.
    if (fillWholeModelBuffer) {
        std::memset(text, 'x', 256);
        return ZT_SUCCESS;
    }
    const std::string& model = listed_[static_cast<std::size_t>(deviceHandle) - 1].model;
    // Copies the terminating zero as well, hence size plus one.
    std::memcpy(text, model.c_str(), model.size() + 1);
    return ZT_SUCCESS;
}

ZtStatus FakeLibrary::closeDevice(int32_t /*deviceHandle*/) {
    ++closes;
    return ZT_SUCCESS;
}

// A module without registers answers as an instrument does to an id it does not know.
ZtStatus FakeLibrary::getRegister(int32_t /*deviceHandle*/, int32_t /*regId*/,
                                  int32_t /*channelId*/, void* /*value*/, int32_t /*size*/) {
    return ZT_ERROR_SYSTEM_ERROR;
}

ZtStatus FakeLibrary::setRegister(int32_t /*deviceHandle*/, int32_t /*regId*/,
                                  int32_t /*channelId*/, const void* /*value*/, int32_t /*size*/) {
    return ZT_ERROR_SYSTEM_ERROR;
}

ZtStatus FakeLibrary::handleEvent(int32_t /*deviceHandle*/, int32_t* /*eventId*/,
                                  int32_t* /*lParam*/, int32_t* /*wParam*/) {
    return ZT_ERROR_QUEUE_EMPTY;
}

ZtStatus FakeLibrary::setAttribute(int32_t /*deviceHandle*/, int32_t /*attribute*/,
                                   int32_t /*attrState*/) {
    return ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED;
}

ZtStatus FakeLibrary::flushEventQueue(int32_t /*deviceHandle*/) {
    return ZT_SUCCESS;
}

ZtStatus FakeLibrary::sendCommand(int32_t /*deviceHandle*/, int32_t /*commandId*/) {
    return ZT_ERROR_SYSTEM_ERROR;
}

ZtStatus FakeLibrary::getStatus(int32_t /*deviceHandle*/) {
    return ZT_ERROR_SYSTEM_ERROR;
}

// Nor has it a bulk pipe.
ZtStatus FakeLibrary::readData(int32_t /*deviceHandle*/, int32_t /*classId*/, void* /*buffer*/,
                               int32_t /*size*/) {
    return ZT_ERROR_NO_BULK_ENDPOINT;
}

ZtStatus FakeLibrary::writeData(int32_t /*deviceHandle*/, int32_t /*classId*/,
                                const void* /*buffer*/, int32_t /*size*/) {
    return ZT_ERROR_NO_BULK_ENDPOINT;
}

// The text is the status name from statusName.
std::string FakeLibrary::errorText(ZtStatus status) {
    return std::string(statusName(status));
}

}  // namespace tarvek::tools::testing
