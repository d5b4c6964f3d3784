// The 21 exports: each checks that the library is loaded and calls its work inside a guard
// that turns any escaped exception into a status; nothing throws across the C boundary.
#include <new>

#include "library/frame/library_instance.h"
#include "library/frame/status_table.h"
#include "library/transactions/attributes.h"
#include "library/transactions/bulk_data.h"
#include "library/transactions/event_handling.h"
#include "library/transactions/register_transactions.h"
#include "tarvek/Tarvek.h"

namespace {

using tarvek::Library;

// Runs one export's work against the loaded library and turns every way out into a status. If no
// library is there, the work never runs and the caller gets ZT_ERROR_NOT_INITIALIZED. An escaped
// std::bad_alloc becomes ZT_ERROR_ALLOCATION, and any other exception becomes
// ZT_ERROR_SYSTEM_ERROR.
template <typename Work>
ZtStatus guarded(Work&& work) {
    // The call object lives until guarded returns, so the call counts as in flight for the whole
    // run of the work. An unload that sees a count above zero keeps the instance instead of
    // deleting it. In a forked child, building this object starts the child's own library at its
    // first call.
    const tarvek::LibraryCall call;
    Library* library = call.library();
    if (library == nullptr) {
        return ZT_ERROR_NOT_INITIALIZED;
    }
    try {
        // The work gets the library by reference only for the length of this call; nothing here
        // keeps the pointer.
        return work(*library);
    } catch (const std::bad_alloc&) {
        return ZT_ERROR_ALLOCATION;
    } catch (...) {
        return ZT_ERROR_SYSTEM_ERROR;
    }
}

}  // namespace

extern "C" {

ZtStatus ZtUpdateDeviceList(void) {
    // The returned status can be ZT_ERROR_TIMEOUT when another process holds the bus scan too
    // long; no update happens then.
    return guarded([](Library& library) { return library.updateDeviceList(); });
}

int ZtGetDeviceCount(void) {
    // The count travels through guarded as a ZtStatus. A negative value, as an error status would
    // be, is reported as 0 devices, so callers of this export only ever see a count.
    const ZtStatus count = guarded([](Library& library) { return library.deviceCount(); });
    return count < 0 ? 0 : count;
}

ZtStatus ZtGetDeviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                         int32_t* serialNumber, int32_t* modelSerialNumber) {
    // The lambdas capture the arguments by reference, which holds only because guarded runs the
    // work before it returns.
    return guarded([&](Library& library) {
        return library.getDeviceInfo(index, vendorId, productId, serialNumber, modelSerialNumber);
    });
}

ZtStatus ZtFindRsrc(char* expr, int32_t* findList, int32_t* retcnt, char* instrDesc) {
    return guarded(
        [&](Library& library) { return library.findRsrc(expr, findList, retcnt, instrDesc); });
}

ZtStatus ZtFindNext(int32_t findList, char* instrDesc) {
    return guarded([&](Library& library) { return library.findNext(findList, instrDesc); });
}

ZtStatus ZtOpenDevice(const char* resourceName, int32_t* deviceHandle) {
    return guarded(
        [&](Library& library) { return library.openDevice(resourceName, deviceHandle); });
}

ZtStatus ZtCloseDevice(int32_t deviceHandle) {
    return guarded([&](Library& library) { return library.closeDevice(deviceHandle); });
}

ZtStatus ZtSetRegister(int32_t deviceHandle, int32_t regId, int32_t channelId, const void* value,
                       int32_t size) {
    return guarded([&](Library& library) {
        // The transaction functions get the library itself to reach sessions and devices.
        return tarvek::setRegister(library, deviceHandle, regId, channelId, value, size);
    });
}

ZtStatus ZtGetRegister(int32_t deviceHandle, int32_t regId, int32_t channelId, void* value,
                       int32_t size) {
    return guarded([&](Library& library) {
        return tarvek::getRegister(library, deviceHandle, regId, channelId, value, size);
    });
}

ZtStatus ZtSendCommand(int32_t deviceHandle, int32_t commandId) {
    return guarded(
        [&](Library& library) { return tarvek::sendCommand(library, deviceHandle, commandId); });
}

ZtStatus ZtGetStatus(int32_t deviceHandle) {
    return guarded([&](Library& library) { return tarvek::getStatus(library, deviceHandle); });
}

ZtStatus ZtGetDeviceCaps(int32_t deviceHandle, int32_t capsId, int32_t channelId, void* value,
                         int32_t size) {
    return guarded([&](Library& library) {
        return tarvek::getDeviceCaps(library, deviceHandle, capsId, channelId, value, size);
    });
}

ZtStatus ZtReadData(int32_t deviceHandle, int32_t classId, void* buffer, int32_t size) {
    return guarded([&](Library& library) {
        return tarvek::readData(library, deviceHandle, classId, buffer, size);
    });
}

ZtStatus ZtWriteData(int32_t deviceHandle, int32_t classId, const void* buffer, int32_t size) {
    return guarded([&](Library& library) {
        return tarvek::writeData(library, deviceHandle, classId, buffer, size);
    });
}

ZtStatus ZtGetAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) {
    return guarded([&](Library& library) {
        return tarvek::getAttribute(library, deviceHandle, attribute, attrState);
    });
}

ZtStatus ZtSetAttribute(int32_t deviceHandle, int32_t attribute, int32_t attrState) {
    return guarded([&](Library& library) {
        return tarvek::setAttribute(library, deviceHandle, attribute, attrState);
    });
}

// Needs no session and no state: it works even when the library could not be set up.
ZtStatus ZtGetErrorString(int32_t errorCode, char* errorString, int32_t bufferSize) {
    // It does not go through guarded, so it makes no LibraryCall: it is not counted as a call in
    // flight and does not start a forked child's library.
    return tarvek::getErrorString(errorCode, errorString, bufferSize);
}

ZtStatus ZtHandleEvent(int32_t deviceHandle, int32_t* eventId, int32_t* lParam, int32_t* wParam) {
    return guarded([&](Library& library) {
        return tarvek::handleEvent(library, deviceHandle, eventId, lParam, wParam);
    });
}

ZtStatus ZtFlushEventQueue(int32_t deviceHandle) {
    return guarded(
        [&](Library& library) { return tarvek::flushEventQueue(library, deviceHandle); });
}

ZtStatus ZtLibInit(void) {
    // Setup and teardown happen when the shared object is loaded and unloaded, so both of these
    // only report success.
    return ZT_SUCCESS;
}

ZtStatus ZtLibExit(void) {
    return ZT_SUCCESS;
}

}  // extern "C"
