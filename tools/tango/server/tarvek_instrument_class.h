// The Tango class TarvekInstrument: its fixed attributes, its commands and its devices.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tango.h>

#include "tools/tango/model/instrument_model.h"
#include "tools/tango/server/device_class_base.h"

namespace tarvek::tango {

// The names of the fixed attributes of every instrument device, State and Status included:
// the names a register line may not take.
const std::vector<std::string_view>& fixedAttributeNames();

class TarvekInstrumentClass : public DeviceClassBase {
  public:
    static TarvekInstrumentClass* init(const char* className);

    // What the devices of the server share: the loaded library, the instruments' session locks,
    // one device list per watch turn. Kept for the life of the process: Tango may take a device
    // apart after its class (RestartServer, the end), and the device's model closes its sessions
    // then.
    static InstrumentServices& services();

    // A signal of the server's end (SIGTERM, SIGINT): waiting calls end at once.
    void signal_handler(long signo) override;

  protected:
    explicit TarvekInstrumentClass(std::string className);
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void device_factory(const Tango::DevVarStringArray* names) override;

  private:
    // Writes the class description to the database when it holds none.
    void describeClass();

    // How many attributes the class has of its own, before any register attribute.
    std::size_t fixedAttributeCount_ = 0;
};

}  // namespace tarvek::tango
