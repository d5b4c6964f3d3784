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

// Reads the text of a register value as the attribute's number and hands it to Tango from
// `storage`, which outlives the request.
template <typename Number>
void setNumber(Tango::Attribute& attribute, Number& storage, const std::string& text,
               const RegisterLine& line) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), storage);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        throwFailure("TARVEK_BAD_VALUE", "the register value \"" + text + "\" does not read",
                     "read " + line.name);
    }
    attribute.set_value(&storage);
}

// The value a client wrote, as the text the register format reads.
template <typename Number>
std::string writtenNumber(Tango::WAttribute& attribute) {
    Number value{};
    attribute.get_write_value(value);
    char text[64];
    // Unary plus: an unsigned char is written as its number, not as a character.
    const auto result = std::to_chars(text, text + sizeof text, +value);
    return std::string(text, result.ptr);
}

std::string registerText(const RegisterLine& line) {
    char text[64];
    std::snprintf(text, sizeof text, "register 0x%04X channel %d, %s", line.id, line.channel,
                  std::string(tools::registerFormatName(line.format)).c_str());
    return text;
}

// The attribute's line on this device, for `action` ("read", "write"); Tango only asks
// devices that added it.
const RegisterLine& lineOf(TarvekInstrument& instrument, Tango::Attribute& attribute,
                           const char* action) {
    const RegisterLine* line = instrument.registerLine(attribute.get_name_lower());
    if (line == nullptr) {
        throwFailure("TARVEK_NO_REGISTER_LINE",
                     "the device has no Registers line " + attribute.get_name(),
                     std::string(action) + " " + attribute.get_name());
    }
    return *line;
}

std::string writtenText(Tango::WAttribute& attribute, const RegisterLine& line) {
    switch (line.format) {
        case RegisterFormat::U8:
            return writtenNumber<Tango::DevUChar>(attribute);
        case RegisterFormat::U16:
            return writtenNumber<Tango::DevUShort>(attribute);
        case RegisterFormat::U32:
            return writtenNumber<Tango::DevULong>(attribute);
        case RegisterFormat::I8:
        case RegisterFormat::I16:
            return writtenNumber<Tango::DevShort>(attribute);
        case RegisterFormat::I32:
            return writtenNumber<Tango::DevLong>(attribute);
        case RegisterFormat::F32:
            return writtenNumber<Tango::DevFloat>(attribute);
        case RegisterFormat::Hex:
        case RegisterFormat::Text:
        case RegisterFormat::Bits:
            break;
    }
    Tango::DevString value = nullptr;
    attribute.get_write_value(value);
    return value != nullptr ? value : "";
}

// What tells one definition of an attribute name from another, for Tango's attribute list of
// the class: the object of the first device with a line serves every device with the same.
std::string definitionOf(const RegisterLine& line) {
    return "TarvekInstrument " + line.name + " " + registerText(line) +
           (line.writable ? " rw " : " ") + line.unit + " min=" + line.minimum +
           " max=" + line.maximum + " format=" + line.displayFormat + " change=" + line.changeStep +
           " archive=" + line.archiveStep + " poll=" + std::to_string(line.pollMs) + " # " +
           line.description;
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
                  line.writable ? Tango::READ_WRITE : Tango::READ) {
    set_cl_name(definitionOf(line));
    Tango::UserDefaultAttrProp properties;
    properties.set_description(
        (line.description.empty() ? registerText(line) : line.description).c_str());
    if (!line.unit.empty()) {
        properties.set_unit(line.unit.c_str());
    }
    if (!line.displayFormat.empty()) {
        properties.set_format(line.displayFormat.c_str());
    }
    if (!line.minimum.empty()) {
        properties.set_min_value(line.minimum.c_str());
    }
    if (!line.maximum.empty()) {
        properties.set_max_value(line.maximum.c_str());
    }
    // Change and archive events without configuration in Jive: Tango sends them for a number
    // only with a threshold.
    const std::string change =
        line.changeStep.empty() ? defaultChangeStep(line.format) : line.changeStep;
    const std::string archive = line.archiveStep.empty() ? change : line.archiveStep;
    if (!change.empty()) {
        properties.set_event_abs_change(change.c_str());
        properties.set_archive_event_abs_change(archive.c_str());
    }
    set_default_properties(properties);
    if (line.pollMs > 0) {
        set_polling_period(line.pollMs);
    }
    if (line.memorized) {
        // Tango keeps the last value written in the database (attribute property __value);
        // the device writes it back itself, at start and after a replug.
        set_memorized();
        set_memorized_init(false);
    }
}

bool RegisterAttribute::is_allowed(Tango::DeviceImpl* device, Tango::AttReqType) {
    return static_cast<TarvekInstrument*>(device)->configured();
}

void RegisterAttribute::read(Tango::DeviceImpl* device, Tango::Attribute& attribute) {
    auto& instrument = *static_cast<TarvekInstrument*>(device);
    const RegisterLine& line = lineOf(instrument, attribute, "read");
    ValueSlot& slot = instrument.valueSlot(attribute.get_name_lower());
    const auto bytes = valueOf(instrument.instrument().readRegister(
        line.id, line.channel, static_cast<int32_t>(line.size)));
    if (tools::naturalSize(line.format) > bytes.size()) {
        throwFailure("TARVEK_SHORT_REPLY",
                     registerText(line) + " needs " + std::to_string(line.size) +
                         " byte(s); the instrument sent " + std::to_string(bytes.size()),
                     "read " + line.name);
    }
    const std::string text = tools::formatRegisterValue(bytes, line.format);
    switch (line.format) {
        case RegisterFormat::U8:
            return setNumber(attribute, slot.u8, text, line);
        case RegisterFormat::U16:
            return setNumber(attribute, slot.u16, text, line);
        case RegisterFormat::U32:
            return setNumber(attribute, slot.u32, text, line);
        case RegisterFormat::I8:
        case RegisterFormat::I16:
            return setNumber(attribute, slot.i16, text, line);
        case RegisterFormat::I32:
            return setNumber(attribute, slot.i32, text, line);
        case RegisterFormat::F32:
            return setNumber(attribute, slot.f32, text, line);
        case RegisterFormat::Hex:
        case RegisterFormat::Text:
        case RegisterFormat::Bits:
            break;
    }
    slot.text = text;
    slot.textPointer = slot.text.data();
    attribute.set_value(&slot.textPointer);
}

void RegisterAttribute::write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) {
    auto& instrument = *static_cast<TarvekInstrument*>(device);
    const RegisterLine& line = lineOf(instrument, attribute, "write");
    const std::string text = writtenText(attribute, line);
    const auto bytes = tools::parseRegisterValue(text, line.format, line.size);
    if (!bytes) {
        throwFailure("TARVEK_BAD_VALUE",
                     "\"" + text + "\" is not a value of " + registerText(line) +
                         (tools::naturalSize(line.format) == 0
                              ? " (at most " + std::to_string(line.size) + " bytes)"
                              : ""),
                     "write " + line.name);
    }
    valueOf(instrument.instrument().writeRegister(line.id, line.channel, *bytes));
}

}  // namespace tarvek::tango
