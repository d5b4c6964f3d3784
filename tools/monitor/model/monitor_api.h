// The monitor's view of Tarvek64: the exports it calls, behind an interface so that the poll
// scheduling, the session worker and the windows can be driven by a fake library in tests as
// well as by the real shared library in the program.
#pragma once

#include <cstdint>
#include <string>

#include "tarvek/Tarvek.h"

namespace tarvek::monitor {

class MonitorApi {
  public:
    virtual ~MonitorApi() = default;

    virtual ZtStatus updateDeviceList() = 0;
    virtual int deviceCount() = 0;
    virtual ZtStatus deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                                int32_t* serialNumber, int32_t* modelSerialNumber) = 0;
    virtual ZtStatus openDevice(const char* resourceName, int32_t* deviceHandle) = 0;
    virtual ZtStatus closeDevice(int32_t deviceHandle) = 0;
    // `attrState` holds at least 256 bytes.
    virtual ZtStatus getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) = 0;
    virtual ZtStatus getRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                 void* value, int32_t size) = 0;
    virtual ZtStatus setRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                 const void* value, int32_t size) = 0;
    virtual ZtStatus handleEvent(int32_t deviceHandle, int32_t* eventId, int32_t* lParam,
                                 int32_t* wParam) = 0;
    // The library's text of a status.
    virtual std::string errorText(ZtStatus status) = 0;
};

// The loaded Tarvek64 itself; defined apart, so that the model's tests need only a fake.
class TarvekApi final : public MonitorApi {
  public:
    ZtStatus updateDeviceList() override;
    int deviceCount() override;
    ZtStatus deviceInfo(int32_t index, int32_t* vendorId, int32_t* productId, int32_t* serialNumber,
                        int32_t* modelSerialNumber) override;
    ZtStatus openDevice(const char* resourceName, int32_t* deviceHandle) override;
    ZtStatus closeDevice(int32_t deviceHandle) override;
    ZtStatus getAttribute(int32_t deviceHandle, int32_t attribute, void* attrState) override;
    ZtStatus getRegister(int32_t deviceHandle, int32_t regId, int32_t channelId, void* value,
                         int32_t size) override;
    ZtStatus setRegister(int32_t deviceHandle, int32_t regId, int32_t channelId, const void* value,
                         int32_t size) override;
    ZtStatus handleEvent(int32_t deviceHandle, int32_t* eventId, int32_t* lParam,
                         int32_t* wParam) override;
    std::string errorText(ZtStatus status) override;
};

}  // namespace tarvek::monitor
