// Register values between the instrument's bytes and Tango's types, through the register
// formats the command line shows: the bytes as text, the text read as the attribute's number.
#include "tools/tango/server/register_attribute.h"

#include <charconv>
#include <cstdio>

#include "tools/tango/server/tango_errors.h"
#include "tools/tango/server/tarvek_instrument.h"

namespace tarvek::tango {

namespace {

using tools::RegisterFormat;

template <typename Number>
Number readNumber(const std::string& text, const std::string& origin) {
    Number value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        throwFailure("TARVEK_BAD_VALUE", "the register value \"" + text + "\" does not read",
                     origin);
    }
    return value;
}

template <typename Number>
std::string numberText(Number value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string registerText(const RegisterLine& line) {
    char text[64];
    std::snprintf(text, sizeof text, "register 0x%04X channel %d, %s", line.id, line.channel,
                  std::string(tools::registerFormatName(line.format)).c_str());
    return text;
}

}  // namespace

long tangoType(RegisterFormat format) {
    switch (format) {
        case RegisterFormat::U8:
            return Tango::DEV_UCHAR;
        case RegisterFormat::U16:
            return Tango::DEV_USHORT;
        case RegisterFormat::U32:
            return Tango::DEV_ULONG;
        case RegisterFormat::I8:
        case RegisterFormat::I16:
            return Tango::DEV_SHORT;
        case RegisterFormat::I32:
            return Tango::DEV_LONG;
        case RegisterFormat::F32:
            return Tango::DEV_FLOAT;
        case RegisterFormat::Hex:
        case RegisterFormat::Text:
        case RegisterFormat::Bits:
            break;
    }
    return Tango::DEV_STRING;
}

RegisterAttribute::RegisterAttribute(const RegisterLine& line)
    : Tango::Attr(line.name.c_str(), tangoType(line.format),
                  line.writable ? Tango::READ_WRITE : Tango::READ),
      line_(line) {
    Tango::UserDefaultAttrProp properties;
    properties.set_description(registerText(line).c_str());
    if (!line.unit.empty()) {
        properties.set_unit(line.unit.c_str());
    }
    set_default_properties(properties);
}

bool RegisterAttribute::is_allowed(Tango::DeviceImpl* device, Tango::AttReqType) {
    return static_cast<TarvekInstrument*>(device)->configured();
}

void RegisterAttribute::read(Tango::DeviceImpl* device, Tango::Attribute& attribute) {
    auto& instrument = *static_cast<TarvekInstrument*>(device);
    const auto bytes =
        instrument.readRegister(line_.id, line_.channel, static_cast<int32_t>(line_.size));
    const std::string origin = "read " + line_.name;
    if (tools::naturalSize(line_.format) > bytes.size()) {
        throwFailure("TARVEK_SHORT_REPLY",
                     registerText(line_) + " needs " + std::to_string(line_.size) +
                         " byte(s); the instrument sent " + std::to_string(bytes.size()),
                     origin);
    }
    const std::string text = tools::formatRegisterValue(bytes, line_.format);
    switch (line_.format) {
        case RegisterFormat::U8:
            u8_ = readNumber<Tango::DevUChar>(text, origin);
            attribute.set_value(&u8_);
            return;
        case RegisterFormat::U16:
            u16_ = readNumber<Tango::DevUShort>(text, origin);
            attribute.set_value(&u16_);
            return;
        case RegisterFormat::U32:
            u32_ = readNumber<Tango::DevULong>(text, origin);
            attribute.set_value(&u32_);
            return;
        case RegisterFormat::I8:
        case RegisterFormat::I16:
            i16_ = readNumber<Tango::DevShort>(text, origin);
            attribute.set_value(&i16_);
            return;
        case RegisterFormat::I32:
            i32_ = readNumber<Tango::DevLong>(text, origin);
            attribute.set_value(&i32_);
            return;
        case RegisterFormat::F32:
            f32_ = readNumber<Tango::DevFloat>(text, origin);
            attribute.set_value(&f32_);
            return;
        case RegisterFormat::Hex:
        case RegisterFormat::Text:
        case RegisterFormat::Bits:
            break;
    }
    text_ = text;
    textPointer_ = text_.data();
    attribute.set_value(&textPointer_);
}

void RegisterAttribute::write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) {
    std::string text;
    switch (line_.format) {
        case RegisterFormat::U8: {
            Tango::DevUChar value = 0;
            attribute.get_write_value(value);
            text = numberText(static_cast<unsigned>(value));
            break;
        }
        case RegisterFormat::U16: {
            Tango::DevUShort value = 0;
            attribute.get_write_value(value);
            text = numberText(value);
            break;
        }
        case RegisterFormat::U32: {
            Tango::DevULong value = 0;
            attribute.get_write_value(value);
            text = numberText(value);
            break;
        }
        case RegisterFormat::I8:
        case RegisterFormat::I16: {
            Tango::DevShort value = 0;
            attribute.get_write_value(value);
            text = numberText(value);
            break;
        }
        case RegisterFormat::I32: {
            Tango::DevLong value = 0;
            attribute.get_write_value(value);
            text = numberText(value);
            break;
        }
        case RegisterFormat::F32: {
            Tango::DevFloat value = 0;
            attribute.get_write_value(value);
            text = numberText(value);
            break;
        }
        case RegisterFormat::Hex:
        case RegisterFormat::Text:
        case RegisterFormat::Bits: {
            Tango::DevString value = nullptr;
            attribute.get_write_value(value);
            text = value != nullptr ? value : "";
            break;
        }
    }
    const auto bytes = tools::parseRegisterValue(text, line_.format, line_.size);
    if (!bytes) {
        throwFailure("TARVEK_BAD_VALUE",
                     "\"" + text + "\" is not a value of " + registerText(line_) +
                         (tools::naturalSize(line_.format) == 0
                              ? " (at most " + std::to_string(line_.size) + " bytes)"
                              : ""),
                     "write " + line_.name);
    }
    static_cast<TarvekInstrument*>(device)->writeRegister(line_.id, line_.channel, *bytes);
}

}  // namespace tarvek::tango
