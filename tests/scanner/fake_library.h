// A stand-in for Tarvek64 behind the scanner's library interface: a list of modules that the
// test sets, copied into the "listed" devices at each update as the library does, with counters
// of the calls and switches for failures.
#pragma once

#include <string>
#include <vector>

#include "tools/scanner/model/library_api.h"

namespace tarvek::scanner::testing {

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
    ZtStatus closeDevice(int32_t deviceHandle) override;

  private:
    std::vector<FakeModule> listed_;
};

}  // namespace tarvek::scanner::testing
