// The Tango class TarvekInstrument: its fixed attributes, its commands and its devices.
#pragma once

#include <string>

#include <tango.h>

#include "tools/tango/server/device_class_base.h"
#include "tools/tango/server/session_locks.h"

namespace tarvek::tango {

class TarvekInstrumentClass : public DeviceClassBase {
  public:
    static TarvekInstrumentClass* init(const char* className);

    SessionLocks sessionLocks;

  protected:
    explicit TarvekInstrumentClass(std::string className);
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void device_factory(const Tango::DevVarStringArray* names) override;
};

}  // namespace tarvek::tango
