// The attribute of a register line: its Tango type from the line's format, writable when the
// line says "rw", with the line's unit. Tango keeps one attribute object per class and
// definition for every device that adds it, so the object holds no device's state: a read or
// write finds the device's own line by the attribute's name, and the value goes to the
// device's slot for it.
#pragma once

#include <string>

#include <tango.h>

#include "tools/tango/model/register_lines.h"

namespace tarvek::tango {

// The Tango type of a register format: u8 DevUChar, u16 DevUShort, u32 DevULong, i8 and i16
// DevShort (Tango has no signed 8-bit attribute), i32 DevLong, f32 DevFloat, and DevString for
// the text forms (text, hex, bits).
long tangoType(tools::RegisterFormat format);

class RegisterAttribute : public Tango::Attr {
  public:
    explicit RegisterAttribute(const RegisterLine& line);

    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override;
    void write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) override;
    bool is_allowed(Tango::DeviceImpl* device, Tango::AttReqType type) override;
};

}  // namespace tarvek::tango
