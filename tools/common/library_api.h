// The programs' view of Tarvek64: the exports the scanner, the monitor and the Tango server call,
// behind an interface so that their models, windows and flows can be driven by a fake library in
// tests as well as by the real shared library in the programs.
#pragma once

#include <cstdint>
#include <string>

#include "tarvek/Tarvek.h"

namespace tarvek::tools {

class LibraryApi {
  public:
    virtual ~LibraryApi() = default;

    virtual ZtStatus libInit() = 0;
    virtual ZtStatus libExit() = 0;
    virtual ZtStatus updateDeviceList() = 0;
    virtual int deviceCount() = 0;
    // Writes the four ids of the module at `index` through the four pointers.
    virtual ZtStatus deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                                int32_t* serialNumber, int32_t* modelSerialNumber) = 0;
    virtual ZtStatus openDevice(const char* resourceName, int32_t* deviceHandle) = 0;
    virtual ZtStatus closeDevice(int32_t deviceHandle) = 0;
    // `attrState` holds at least 256 bytes.
    virtual ZtStatus getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) = 0;
    virtual ZtStatus setAttribute(int32_t deviceHandle, int32_t attribute, int32_t attrState) = 0;
    virtual ZtStatus getRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                 void* value, int32_t size) = 0;
    virtual ZtStatus setRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                 const void* value, int32_t size) = 0;
    virtual ZtStatus handleEvent(int32_t deviceHandle, int32_t* eventId, int32_t* lParam,
                                 int32_t* wParam) = 0;
    virtual ZtStatus flushEventQueue(int32_t deviceHandle) = 0;
    virtual ZtStatus sendCommand(int32_t deviceHandle, int32_t commandId) = 0;
    // The instrument's status word (0 to 65535) or a failure.
    virtual ZtStatus getStatus(int32_t deviceHandle) = 0;
    // The byte count of the reply or a failure.
    virtual ZtStatus readData(int32_t deviceHandle, int32_t classId, void* buffer,
                              int32_t size) = 0;
    virtual ZtStatus writeData(int32_t deviceHandle, int32_t classId, const void* buffer,
                               int32_t size) = 0;
    // The library's text of a status.
    virtual std::string errorText(ZtStatus status) = 0;
};

// The loaded Tarvek64 itself. Defined in its own static library, which the programs (and the
// tests on the real library) link, so that the models and their tests do not need the shared
// library.
class TarvekLibrary final : public LibraryApi {
  public:
    ZtStatus libInit() override;
    ZtStatus libExit() override;
    ZtStatus updateDeviceList() override;
    int deviceCount() override;
    ZtStatus deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId, int32_t* serialNumber,
                        int32_t* modelSerialNumber) override;
    ZtStatus openDevice(const char* resourceName, int32_t* deviceHandle) override;
    ZtStatus closeDevice(int32_t deviceHandle) override;
    ZtStatus getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) override;
    ZtStatus setAttribute(int32_t deviceHandle, int32_t attribute, int32_t attrState) override;
    ZtStatus getRegister(int32_t deviceHandle, int32_t regId, int32_t channelId, void* value,
                         int32_t size) override;
    ZtStatus setRegister(int32_t deviceHandle, int32_t regId, int32_t channelId, const void* value,
                         int32_t size) override;
    ZtStatus handleEvent(int32_t deviceHandle, int32_t* eventId, int32_t* lParam,
                         int32_t* wParam) override;
    ZtStatus flushEventQueue(int32_t deviceHandle) override;
    ZtStatus sendCommand(int32_t deviceHandle, int32_t commandId) override;
    ZtStatus getStatus(int32_t deviceHandle) override;
    ZtStatus readData(int32_t deviceHandle, int32_t classId, void* buffer, int32_t size) override;
    ZtStatus writeData(int32_t deviceHandle, int32_t classId, const void* buffer,
                       int32_t size) override;
    std::string errorText(ZtStatus status) override;
};

}  // namespace tarvek::tools
