// The scanner's view of Tarvek64: the eight exports it calls, behind an interface so that the
// table, the cache and the editing flows can be driven by a fake library in tests as well as
// by the real shared library in the program.
#pragma once

#include <cstdint>

#include "tarvek/Tarvek.h"

namespace tarvek::scanner {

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
    // `attrState` holds at least 256 bytes.
    virtual ZtStatus getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) = 0;
    virtual ZtStatus closeDevice(int32_t deviceHandle) = 0;
};

// The loaded Tarvek64 itself. Defined in the program (and the end-to-end tests) only, so that
// the model and its tests do not need the shared library.
class TarvekLibrary final : public LibraryApi {
  public:
    ZtStatus libInit() override;
    ZtStatus libExit() override;
    ZtStatus updateDeviceList() override;
    int deviceCount() override;
    ZtStatus deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId, int32_t* serialNumber,
                        int32_t* modelSerialNumber) override;
    ZtStatus openDevice(const char* resourceName, int32_t* deviceHandle) override;
    ZtStatus getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) override;
    ZtStatus closeDevice(int32_t deviceHandle) override;
};

}  // namespace tarvek::scanner
