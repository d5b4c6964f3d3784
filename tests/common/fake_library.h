// A stand-in for Tarvek64 behind the programs' library interface as a bus of modules: a list
// that the test sets, copied into the "listed" devices at each update as the library does, with
// counters of the calls and switches for failures. Its modules have names and models but no
// registers or events (FakeInstrument has those).
#pragma once

#include <string>
#include <vector>

#include "tools/common/library_api.h"

namespace tarvek::tools::testing {

struct FakeModule {
    int32_t vendorId = 0x5C1B;
    int32_t productId = 0;
    int32_t serialNumber = 0;
    int32_t modelSerialNumber = 0;
    std::string model;
    bool openable = true;
};

class FakeLibrary final : public LibraryApi {
  public:
    std::vector<FakeModule> modules;  // what the next update lists
    ZtStatus initResult = ZT_SUCCESS;
    ZtStatus updateResult = ZT_SUCCESS;
    bool fillWholeModelBuffer = false;  // writes 256 bytes without a terminating zero

    int inits = 0;
    int exits = 0;
    int updates = 0;
    int opens = 0;
    int closes = 0;

    ZtStatus libInit() override;
    ZtStatus libExit() override;
    ZtStatus updateDeviceList() override;
    int deviceCount() override;
    ZtStatus deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId, int32_t* serialNumber,
                        int32_t* modelSerialNumber) override;
    ZtStatus openDevice(const char* resourceName, int32_t* deviceHandle) override;
    ZtStatus getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) override;
    ZtStatus setAttribute(int32_t deviceHandle, int32_t attribute, int32_t attrState) override;
    ZtStatus closeDevice(int32_t deviceHandle) override;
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

  private:
    std::vector<FakeModule> listed_;
};

}  // namespace tarvek::tools::testing
