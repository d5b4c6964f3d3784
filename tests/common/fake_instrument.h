// A stand-in for Tarvek64 behind the programs' library interface as one instrument: registers by id
// and channel, an instrument that can be unplugged and plugged back (the same handle works again),
// reads that fail with a chosen status, queued events, bulk replies by class, a status word, and a
// record of the calls. Safe to call from the session worker's thread while a test changes it.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/library_api.h"

namespace tarvek::tools::testing {

struct FakeEvent {
    int32_t id;
    int32_t value;
    int32_t qualifier;
};

// A bulk write (ZtWriteData).
struct DataWrite {
    int32_t classId;
    std::vector<uint8_t> bytes;
};

struct WriteCall {
    int32_t regId;
    int32_t channel;
    std::vector<uint8_t> bytes;
};

class FakeInstrument final : public LibraryApi {
  public:
    static constexpr int32_t kHandle = 7;
    // The session's canonical resource string, whatever text opened it.
    static constexpr const char* kResourceName = "USB::0x5C1B::0x21::4711";

    // What the test changes, under the lock.
    void setRegister(int32_t regId, int32_t channel, std::vector<uint8_t> bytes);
    void failRead(int32_t regId, ZtStatus status);
    void setPresent(bool present);
    void setOpenable(bool openable);
    // What an open that fails returns (ZT_ERROR_RESOURCE_NOT_FOUND unless set).
    void setOpenFailure(ZtStatus status);
    void queueEvent(FakeEvent event);
    void setWriteResult(ZtStatus status);
    // Each write waits this long before it answers, as a stalled instrument makes it.
    void setWriteDelay(std::chrono::milliseconds delay);
    // What ZtGetStatus returns: a status word, or a failure.
    void setStatusWord(ZtStatus word);
    // The next reply of the bulk class `classId`; a read finding none waits the session's
    // time-out (ZT_ATTR_TIMEOUT as last set, 0 before) and returns ZT_ERROR_TIMEOUT.
    void queueReply(int32_t classId, std::vector<uint8_t> bytes);

    std::vector<WriteCall> writes() const;
    int opens() const;
    int closes() const;
    std::vector<int32_t> readOrder() const;
    // Writes (the status of writes too, as setWriteResult sets it) of commands and bulk data.
    std::vector<int32_t> commands() const;
    std::vector<DataWrite> dataWrites() const;
    int dataReads() const;
    int flushes() const;
    // The last value set of a session attribute; -1 when none was set.
    int32_t attribute(int32_t attribute) const;

    ZtStatus libInit() override { return ZT_SUCCESS; }
    ZtStatus libExit() override { return ZT_SUCCESS; }
    ZtStatus updateDeviceList() override { return ZT_SUCCESS; }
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

  private:
    ZtStatus check(int32_t deviceHandle) const;

    mutable std::mutex mutex_;
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> registers_;
    std::map<int32_t, ZtStatus> failing_;
    std::deque<FakeEvent> events_;
    std::vector<WriteCall> writes_;
    std::vector<int32_t> readOrder_;
    ZtStatus writeResult_ = ZT_SUCCESS;
    std::chrono::milliseconds writeDelay_{0};
    std::vector<int32_t> commands_;
    std::vector<DataWrite> dataWrites_;
    std::map<int32_t, std::deque<std::vector<uint8_t>>> replies_;
    std::map<int32_t, int32_t> attributes_;
    ZtStatus statusWord_ = 0;
    int dataReads_ = 0;
    int flushes_ = 0;
    bool present_ = true;
    bool openable_ = true;
    ZtStatus openFailure_ = ZT_ERROR_RESOURCE_NOT_FOUND;
    int opens_ = 0;
    int closes_ = 0;
};

}  // namespace tarvek::tools::testing
