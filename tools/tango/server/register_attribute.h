// One attribute per register line: its Tango type from the line's format, writable when the
// line says "rw", with the line's unit.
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

  private:
    std::string writtenText(Tango::WAttribute& attribute) const;

    RegisterLine line_;
    // The value between read and reply; one device owns this attribute object.
    Tango::DevUChar u8_ = 0;
    Tango::DevUShort u16_ = 0;
    Tango::DevULong u32_ = 0;
    Tango::DevShort i16_ = 0;
    Tango::DevLong i32_ = 0;
    Tango::DevFloat f32_ = 0;
    std::string text_;
    Tango::DevString textPointer_ = nullptr;
};

}  // namespace tarvek::tango
