// The commands and fixed attributes of TarvekInstrument: each unpacks its argument, calls the
// device and packs the answer; the work and the errors are the device's.
#include "tools/tango/server/tarvek_instrument_class.h"

#include <functional>

#include "tools/common/number_text.h"
#include "tools/tango/server/tango_errors.h"
#include "tools/tango/server/tarvek_instrument.h"

namespace tarvek::tango {

namespace {

TarvekInstrument& instrumentOf(Tango::DeviceImpl* device) {
    return *static_cast<TarvekInstrument*>(device);
}

Tango::DevVarCharArray* charArray(const std::vector<uint8_t>& bytes) {
    auto* array = new Tango::DevVarCharArray();
    array->length(static_cast<CORBA::ULong>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), array->get_buffer());
    return array;
}

// A command whose work is a function of the device and the argument.
class InstrumentCommand : public Tango::Command {
  public:
    using Work = std::function<CORBA::Any*(Tango::Command&, TarvekInstrument&, const CORBA::Any&)>;
    InstrumentCommand(const char* commandName, Tango::CmdArgType in, Tango::CmdArgType out,
                      const char* inText, const char* outText, Work work)
        : Tango::Command(commandName, in, out, inText, outText, Tango::OPERATOR),
          work_(std::move(work)) {}

    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& argument) override {
        return work_(*this, instrumentOf(device), argument);
    }
    bool is_allowed(Tango::DeviceImpl* device, const CORBA::Any&) override {
        return instrumentOf(device).configured();
    }

  private:
    Work work_;
};

// id, channel, then bytes (each 0..255) or a size.
std::vector<int32_t> longs(Tango::Command& command, const CORBA::Any& argument,
                           CORBA::ULong atLeast, const char* origin, const char* shape) {
    const Tango::DevVarLongArray* values = nullptr;
    command.extract(argument, values);
    if (values->length() < atLeast) {
        throwFailure("TARVEK_BAD_ARGUMENT", std::string("the argument is ") + shape, origin);
    }
    return std::vector<int32_t>(values->get_buffer(), values->get_buffer() + values->length());
}

// "0x66" or "102": the class id of a WriteData block.
int32_t classIdOf(const char* format) {
    const std::string text = format != nullptr ? format : "";
    const auto value = tools::parseNumber(text, 0xFFFF);
    if (!value) {
        throwFailure("TARVEK_BAD_ARGUMENT",
                     "the format of the block is its class id, 0 to 0xFFFF (\"0x66\" or "
                     "\"102\"), not \"" +
                         text + "\"",
                     "WriteData");
    }
    return static_cast<int32_t>(*value);
}

CORBA::Any* readRegister(Tango::Command& command, TarvekInstrument& device,
                         const CORBA::Any& argument) {
    const auto values = longs(command, argument, 3, "ReadRegister", "id, channel, size");
    if (values.size() != 3) {
        throwFailure("TARVEK_BAD_ARGUMENT", "the argument is id, channel, size", "ReadRegister");
    }
    return command.insert(charArray(device.readRegister(values[0], values[1], values[2])));
}

CORBA::Any* writeRegister(Tango::Command& command, TarvekInstrument& device,
                          const CORBA::Any& argument) {
    const auto values = longs(command, argument, 2, "WriteRegister", "id, channel, bytes...");
    std::vector<uint8_t> bytes;
    for (std::size_t index = 2; index < values.size(); ++index) {
        if (values[index] < 0 || values[index] > 0xFF) {
            throwFailure("TARVEK_BAD_ARGUMENT",
                         "byte " + std::to_string(index - 2) + " is " +
                             std::to_string(values[index]) + ", not 0 to 255",
                         "WriteRegister");
        }
        bytes.push_back(static_cast<uint8_t>(values[index]));
    }
    device.writeRegister(values[0], values[1], bytes);
    return new CORBA::Any();
}

CORBA::Any* sendCommand(Tango::Command& command, TarvekInstrument& device,
                        const CORBA::Any& argument) {
    Tango::DevLong id = 0;
    command.extract(argument, id);
    device.sendCommand(id);
    return new CORBA::Any();
}

CORBA::Any* writeData(Tango::Command& command, TarvekInstrument& device,
                      const CORBA::Any& argument) {
    const Tango::DevEncoded* block = nullptr;
    command.extract(argument, block);
    const int32_t classId = classIdOf(block->encoded_format);
    const std::vector<uint8_t> bytes(
        block->encoded_data.get_buffer(),
        block->encoded_data.get_buffer() + block->encoded_data.length());
    device.writeData(classId, bytes);
    return new CORBA::Any();
}

CORBA::Any* readData(Tango::Command& command, TarvekInstrument& device,
                     const CORBA::Any& argument) {
    Tango::DevLong classId = 0;
    command.extract(argument, classId);
    return command.insert(charArray(device.readData(classId)));
}

CORBA::Any* flushEvents(Tango::Command&, TarvekInstrument& device, const CORBA::Any&) {
    device.flushEvents();
    return new CORBA::Any();
}

// A scalar attribute of every device of the class, read from the device on every request.
class DeviceAttribute : public Tango::Attr {
  public:
    using Read = void (*)(TarvekInstrument&, Tango::Attribute&);
    DeviceAttribute(const char* attributeName, long dataType, const char* description,
                    Read readValue)
        : Tango::Attr(attributeName, dataType, Tango::READ), read_(readValue) {
        Tango::UserDefaultAttrProp properties;
        properties.set_description(description);
        set_default_properties(properties);
    }
    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override {
        read_(instrumentOf(device), attribute);
    }
    bool is_allowed(Tango::DeviceImpl* device, Tango::AttReqType) override {
        return instrumentOf(device).configured();
    }

  private:
    Read read_;
};

void setText(TarvekInstrument& instrument, Tango::Attribute& attribute, std::string text) {
    instrument.textValue = std::move(text);
    instrument.textPointer = instrument.textValue.data();
    attribute.set_value(&instrument.textPointer);
}

void readResource(TarvekInstrument& instrument, Tango::Attribute& attribute) {
    setText(instrument, attribute, instrument.resource());
}

void readModel(TarvekInstrument& instrument, Tango::Attribute& attribute) {
    setText(instrument, attribute, instrument.model());
}

void readStatusWord(TarvekInstrument& instrument, Tango::Attribute& attribute) {
    instrument.statusWordValue = instrument.statusWord();
    attribute.set_value(&instrument.statusWordValue);
}

class LastEventAttribute : public Tango::SpectrumAttr {
  public:
    LastEventAttribute() : Tango::SpectrumAttr("LastEvent", Tango::DEV_LONG, Tango::READ, 3) {
        Tango::UserDefaultAttrProp properties;
        properties.set_description(
            "id, value and qualifier of the last event the server took (EventPollingMs); "
            "empty before the first");
        set_default_properties(properties);
    }
    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override {
        const auto& event = instrumentOf(device).lastEvent();
        attribute.set_value(const_cast<Tango::DevLong*>(event.data()),
                            static_cast<long>(event.size()));
    }
};

}  // namespace

TarvekInstrumentClass* TarvekInstrumentClass::init(const char* className) {
    // Tango keeps one object per class for the life of the server and deletes it at the end.
    return new TarvekInstrumentClass(className);
}

TarvekInstrumentClass::TarvekInstrumentClass(std::string className)
    : DeviceClassBase(std::move(className)) {
    set_type("TarvekInstrument");
}

void TarvekInstrumentClass::command_factory() {
    command_list.push_back(new InstrumentCommand(
        "ReadRegister", Tango::DEVVAR_LONGARRAY, Tango::DEVVAR_CHARARRAY,
        "register id, channel, size in bytes", "the bytes read", readRegister));
    command_list.push_back(
        new InstrumentCommand("WriteRegister", Tango::DEVVAR_LONGARRAY, Tango::DEV_VOID,
                              "register id, channel, then the bytes", "", writeRegister));
    command_list.push_back(new InstrumentCommand("SendCommand", Tango::DEV_LONG, Tango::DEV_VOID,
                                                 "command id", "", sendCommand));
    command_list.push_back(new InstrumentCommand(
        "WriteData", Tango::DEV_ENCODED, Tango::DEV_VOID,
        "format: the class id (\"0x66\" or \"102\"); data: the block", "", writeData));
    command_list.push_back(new InstrumentCommand(
        "ReadData", Tango::DEV_LONG, Tango::DEVVAR_CHARARRAY, "class id", "the reply", readData));
    command_list.push_back(new InstrumentCommand("FlushEvents", Tango::DEV_VOID, Tango::DEV_VOID,
                                                 "", "", flushEvents));
}

void TarvekInstrumentClass::attribute_factory(std::vector<Tango::Attr*>& attributes) {
    attributes.push_back(new DeviceAttribute(
        "Resource", Tango::DEV_STRING, "the instrument's canonical resource string", readResource));
    attributes.push_back(new DeviceAttribute("Model", Tango::DEV_STRING,
                                             "the model name the instrument reports", readModel));
    attributes.push_back(new DeviceAttribute(
        "StatusWord", Tango::DEV_USHORT, "the instrument's 16-bit status word (register 0x0200)",
        readStatusWord));
    attributes.push_back(new LastEventAttribute());
}

void TarvekInstrumentClass::device_factory(const Tango::DevVarStringArray* names) {
    exportDevices<TarvekInstrument>(names);
}

}  // namespace tarvek::tango
