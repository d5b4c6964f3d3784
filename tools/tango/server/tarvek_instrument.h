// The Tango device of one instrument: the fixed attributes, one attribute per register line,
// the commands, and a watcher thread that pushes State changes (unplug, replug) and, when
// "EventPollingMs" asks for it, takes the instrument's events into LastEvent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <tango.h>

#include "tools/tango/model/instrument_model.h"
#include "tools/tango/model/register_lines.h"
#include "tools/tango/server/device_watcher.h"

namespace tarvek::tango {

// Where one attribute of one device keeps its value between its read and the reply: Tango reads
// every attribute of a request first and sends the values later, so each attribute of each
// device needs storage of its own.
struct ValueSlot {
    Tango::DevUChar u8 = 0;
    Tango::DevUShort u16 = 0;
    Tango::DevULong u32 = 0;
    Tango::DevShort i16 = 0;
    Tango::DevLong i32 = 0;
    Tango::DevFloat f32 = 0;
    std::string text;
    Tango::DevString textPointer = nullptr;
};

class TarvekInstrument : public TANGO_BASE_CLASS {
  public:
    TarvekInstrument(Tango::DeviceClass* deviceClass, const std::string& deviceName);
    ~TarvekInstrument() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    // Adds one attribute per register line; the constructor leaves that to the class, which
    // makes its devices with the class's attribute list holding the fixed attributes only.
    void addRegisterAttributes();

    // The register line behind an attribute of this device (Tango's lower-case name), if any.
    const RegisterLine* registerLine(const std::string& lowerName) const;
    // The value storage of one attribute of this device (Tango's lower-case name).
    ValueSlot& valueSlot(const std::string& lowerName);

    // How ReadData takes replies: 0 one packet, 1 gathered from several (ZT_ATTR_READ_MODE).
    uint16_t readMode() const { return readMode_; }
    void setReadMode(uint16_t mode) { readMode_ = mode; }

    // The server is stopping: waiting calls of every device end now.
    static void stopWaiting();

    // Whether the configuration works: no attribute or command runs on a FAULT device.
    bool configured() const { return model_ && !model_->faulty(); }

    // The model that makes the library's calls and decides their outcomes (valueOf turns them
    // into values or DevFailed). Only on a configured device: Tango asks is_allowed first.
    InstrumentModel& instrument() { return *model_; }
    // ReadData: the model's bulk read, with the device's monitor left to other requests meanwhile
    // and ended when the device is taken apart or the server stops.
    std::vector<uint8_t> readData(int32_t classId);

    // The last event taken: id, value, qualifier; empty before the first.
    const std::vector<Tango::DevLong>& lastEvent() const { return lastEvent_; }

  private:
    // Reads the device properties; returns what is wrong with them besides the register lines.
    std::vector<std::string> readProperties();
    void removeRegisterAttributes();
    // Writes the last value set of each "memorized" line back to its register, once for each
    // connection of the instrument (InstrumentModel::connections), whoever observed it.
    void restoreMemorized();
    // Whether the instrument connected again since the last write-back.
    bool restoreOwed() const;
    // Counts a waiting call for delete_device, which waits for none to be left.
    class WaitingCall;
    void watchTurn();
    void takeEvents();

    std::string instrumentProperty_;
    std::vector<std::string> registersProperty_;
    int32_t eventPollingMs_ = 0;
    std::atomic<uint16_t> readMode_{0};
    bool constructed_ = false;

    // Its session lock is taken inside the device's monitor, never the other way round.
    std::unique_ptr<InstrumentModel> model_;
    std::vector<RegisterLine> registerLines_;
    std::unordered_map<std::string, const RegisterLine*> linesByName_;  // lower-case names
    std::unordered_map<std::string, ValueSlot> values_;                 // likewise
    std::vector<std::string> registerAttributeNames_;
    // Calls running without the device's monitor (ReadData), which delete_device waits for.
    std::mutex waitingMutex_;
    std::condition_variable waitingDone_;
    int waitingCalls_ = 0;
    std::atomic<bool> deleting_{false};
    std::vector<Tango::DevLong> lastEvent_;
    // The connection whose memorized values were written back; the watcher thread and the
    // class's first addRegisterAttributes may meet, so the write-back runs under the mutex.
    std::mutex restoreMutex_;
    std::atomic<uint64_t> restoredConnection_{0};
    // Set once addRegisterAttributes made its write-back: until then the device is being built
    // (its first construction adds the attributes after the watcher started), and the watcher
    // leaves the first write-back, with its database request, to it.
    std::atomic<bool> attributesAdded_{false};
    Tango::DevState pushedState_ = Tango::UNKNOWN;      // used by the watcher thread only
    std::chrono::steady_clock::time_point nextEvents_;  // likewise
    DeviceWatcher watcher_;
};

}  // namespace tarvek::tango
