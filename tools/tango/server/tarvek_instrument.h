// The Tango device of one instrument: the fixed attributes, one attribute per register line,
// the commands, and a watcher thread that pushes State changes (unplug, replug) and, when
// "EventPollingMs" asks for it, takes the instrument's events into LastEvent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tango.h>

#include "tools/tango/model/instrument_link.h"
#include "tools/tango/model/register_lines.h"
#include "tools/tango/server/device_watcher.h"

namespace tarvek::tango {

class TarvekInstrument : public TANGO_BASE_CLASS {
  public:
    TarvekInstrument(Tango::DeviceClass* deviceClass, const std::string& deviceName);
    ~TarvekInstrument() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    // Whether the configuration works: no attribute or command runs on a FAULT device.
    bool configured() const { return link_ && !link_->faulty(); }

    // The library's calls on this device's session; each throws DevFailed on failure.
    std::vector<uint8_t> readRegister(int32_t id, int32_t channel, int32_t size);
    void writeRegister(int32_t id, int32_t channel, const std::vector<uint8_t>& bytes);
    void sendCommand(int32_t id);
    void writeData(int32_t classId, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> readData(int32_t classId);
    void flushEvents();
    uint16_t statusWord();
    std::string resource();
    std::string model();

    // The last event taken: id, value, qualifier; empty before the first.
    const std::vector<Tango::DevLong>& lastEvent() const { return lastEvent_; }

    // Storage for the fixed attributes' values between read and reply (the device's monitor
    // serialises the requests of one device).
    std::string textValue;
    Tango::DevString textPointer = nullptr;
    Tango::DevUShort statusWordValue = 0;

  private:
    // Reads the device properties; returns what is wrong with them besides the register lines.
    std::vector<std::string> readProperties();
    void addRegisterAttributes();
    void removeRegisterAttributes();
    void watchTurn();
    void takeEvents();
    int32_t handleForCall(const char* function);
    std::string textAttribute(int32_t attribute, const char* attributeName);
    std::string origin(const char* function, const std::string& arguments = {}) const;

    std::string instrumentProperty_;
    std::vector<std::string> registersProperty_;
    int32_t eventPollingMs_ = 0;

    std::unique_ptr<InstrumentLink> link_;
    // Guards the library calls on the session, shared with every device of the server on the
    // same instrument (SessionLocks says why). Taken inside the device's monitor, never the
    // other way round.
    std::shared_ptr<std::mutex> sessionMutex_;
    std::vector<RegisterLine> registerLines_;
    std::vector<std::string> registerAttributeNames_;
    std::vector<Tango::DevLong> lastEvent_;
    Tango::DevState pushedState_ = Tango::UNKNOWN;      // used by the watcher thread only
    std::chrono::steady_clock::time_point nextEvents_;  // likewise
    DeviceWatcher watcher_;
};

}  // namespace tarvek::tango
