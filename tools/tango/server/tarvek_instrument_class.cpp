// The commands and fixed attributes of TarvekInstrument: each unpacks its argument, calls the
// device and packs the answer; the work and the errors are the device's.
#include "tools/tango/server/tarvek_instrument_class.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>

#include "tools/common/library_api.h"
#include "tools/common/number_text.h"
#include "tools/tango/model/bus_listing.h"
#include "tools/tango/model/register_lines.h"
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
                      const char* inText, const char* outText, Work work,
                      Tango::DispLevel level = Tango::OPERATOR)
        : Tango::Command(commandName, in, out, inText, outText, level), work_(std::move(work)) {}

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
    return command.insert(
        charArray(valueOf(device.instrument().readRegister(values[0], values[1], values[2]))));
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
    valueOf(device.instrument().writeRegister(values[0], values[1], bytes));
    return new CORBA::Any();
}

CORBA::Any* sendCommand(Tango::Command& command, TarvekInstrument& device,
                        const CORBA::Any& argument) {
    Tango::DevLong id = 0;
    command.extract(argument, id);
    valueOf(device.instrument().sendCommand(id));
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
    valueOf(device.instrument().writeData(classId, bytes));
    return new CORBA::Any();
}

CORBA::Any* readData(Tango::Command& command, TarvekInstrument& device,
                     const CORBA::Any& argument) {
    Tango::DevLong classId = 0;
    command.extract(argument, classId);
    return command.insert(charArray(device.readData(classId)));
}

CORBA::Any* flushEvents(Tango::Command&, TarvekInstrument& device, const CORBA::Any&) {
    valueOf(device.instrument().flushEvents());
    return new CORBA::Any();
}

// The value of a text attribute, kept in the attribute's own slot of the device until Tango
// sends it.
void setText(Tango::Attribute& attribute, ValueSlot& slot, std::string text) {
    slot.text = std::move(text);
    slot.textPointer = slot.text.data();
    attribute.set_value(&slot.textPointer);
}

void readResource(TarvekInstrument& instrument, Tango::Attribute& attribute, ValueSlot& slot) {
    setText(attribute, slot, valueOf(instrument.instrument().resource()));
}

void readModel(TarvekInstrument& instrument, Tango::Attribute& attribute, ValueSlot& slot) {
    setText(attribute, slot, valueOf(instrument.instrument().model()));
}

void readStatusWord(TarvekInstrument& instrument, Tango::Attribute& attribute, ValueSlot& slot) {
    slot.u16 = valueOf(instrument.instrument().statusWord());
    attribute.set_value(&slot.u16);
}

void readReadMode(TarvekInstrument& instrument, Tango::Attribute& attribute, ValueSlot& slot) {
    slot.u16 = instrument.readMode();
    attribute.set_value(&slot.u16);
}

void writeReadMode(TarvekInstrument& instrument, Tango::WAttribute& attribute) {
    Tango::DevUShort mode = 0;
    attribute.get_write_value(mode);  // Tango refused what lies outside 0..1
    instrument.setReadMode(mode);
}

void readLastEvent(TarvekInstrument& instrument, Tango::Attribute& attribute, ValueSlot&) {
    const auto& event = instrument.lastEvent();
    attribute.set_value(const_cast<Tango::DevLong*>(event.data()), static_cast<long>(event.size()));
}

// One fixed attribute of every instrument device: what the attribute factory makes, and a
// name no register line may take.
struct FixedAttribute {
    const char* name;
    long type;
    Tango::AttrDataFormat format;
    const char* description;
    void (*read)(TarvekInstrument&, Tango::Attribute&, ValueSlot&);
    void (*write)(TarvekInstrument&, Tango::WAttribute&) = nullptr;
    const char* minimum = nullptr;  // of a writable number; Tango refuses a value outside
    const char* maximum = nullptr;
};

const FixedAttribute kFixedAttributes[] = {
    {"Resource", Tango::DEV_STRING, Tango::SCALAR, "the instrument's canonical resource string",
     readResource},
    {"Model", Tango::DEV_STRING, Tango::SCALAR, "the model name the instrument reports", readModel},
    {"StatusWord", Tango::DEV_USHORT, Tango::SCALAR,
     "the instrument's 16-bit status word (register 0x0200)", readStatusWord},
    {"LastEvent", Tango::DEV_LONG, Tango::SPECTRUM,
     "id, value and qualifier of the last event the server took (EventPollingMs); empty "
     "before the first",
     readLastEvent},
    {"ReadMode", Tango::DEV_USHORT, Tango::SCALAR,
     "how ReadData takes a reply: 0 one packet (4-byte header), 1 gathered from several "
     "packets (8-byte headers); starts as the property ReadMode",
     readReadMode, writeReadMode, "0", "1"},
};

// The number of values of LastEvent.
constexpr long kLastEventSize = 3;

// A fixed attribute of the table, read from the device on every request.
template <typename Base>
class FixedAttr : public Base {
  public:
    template <typename... Shape>
    explicit FixedAttr(const FixedAttribute& entry, Shape... shape)
        : Base(entry.name, entry.type, entry.write ? Tango::READ_WRITE : Tango::READ, shape...),
          entry_(entry) {
        Tango::UserDefaultAttrProp properties;
        properties.set_description(entry.description);
        if (entry.minimum != nullptr) {
            properties.set_min_value(entry.minimum);
            properties.set_max_value(entry.maximum);
        }
        this->set_default_properties(properties);
    }
    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override {
        auto& instrument = instrumentOf(device);
        entry_.read(instrument, attribute, instrument.valueSlot(attribute.get_name_lower()));
    }
    void write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) override {
        entry_.write(instrumentOf(device), attribute);
    }
    bool is_allowed(Tango::DeviceImpl* device, Tango::AttReqType) override {
        return instrumentOf(device).configured();
    }

  private:
    const FixedAttribute& entry_;
};

#ifndef TARVEK_TANGO_GUIDE
#define TARVEK_TANGO_GUIDE "/usr/share/doc/tarvek-tango/tango.md"
#endif

// Where the guide of the server is installed.
constexpr const char* kGuide = TARVEK_TANGO_GUIDE;

constexpr const char* kClassDescription =
    "One device per Tarvek instrument: its registers as attributes (property Registers), its "
    "commands, bulk data and events, and a State that follows unplug and replug.";

// The device properties of the class with their descriptions and defaults.
struct DeviceProperty {
    const char* name;
    std::string description;
    const char* defaultValue;
};

const DeviceProperty kDeviceProperties[] = {
    {"Instrument",
     "The instrument: a resource string (USB::0x5C1B::0x21::4711) or a logical name of the "
     "machine store (BenchScope). Required.",
     ""},
    {"Registers",
     "One line per register attribute: NAME ID[:CHANNEL] FORMAT [rw] [UNIT], FORMAT one of " +
         registerLineFormats() + ".",
     ""},
    {"EventPollingMs",
     "How often the server takes the instrument's events into LastEvent, in ms; 0 leaves them "
     "to other programs.",
     "0"},
    {"ReadMode",
     "How ReadData takes a reply: 0 one packet (4-byte header), 1 gathered from several "
     "packets (8-byte headers).",
     "0"},
};

}  // namespace

TarvekInstrumentClass* TarvekInstrumentClass::init(const char* className) {
    // Tango keeps one object per class for the life of the server and deletes it at the end.
    return new TarvekInstrumentClass(className);
}

// The library lists hot-plugs after its own 100 ms debounce; a list 20 ms old is as new for the
// watch turns of all devices, which take it one after another.
constexpr std::chrono::milliseconds kListingAge{20};

InstrumentServices& TarvekInstrumentClass::services() {
    static tools::TarvekLibrary library;
    static SessionLocks sessionLocks;
    static InstrumentServices services{library, sessionLocks,
                                       [] { return recentListedIds(library, kListingAge); }};
    return services;
}

TarvekInstrumentClass::TarvekInstrumentClass(std::string className)
    : DeviceClassBase(std::move(className)) {
    set_type("TarvekInstrument");
    // Tango ends the server on these after the class has heard of them.
    register_signal(SIGTERM);
    register_signal(SIGINT);
    // The device properties as Jive's wizard and QueryWizardDevProperty list them.
    for (const auto& property : kDeviceProperties) {
        std::string propertyName = property.name;
        std::string description = property.description;
        std::string value = property.defaultValue;
        if (value.empty()) {
            add_wiz_dev_prop(propertyName, description);
        } else {
            add_wiz_dev_prop(propertyName, description, value);
        }
    }
    // The class's doc URL, unless the database gives one (class property doc_url).
    if (doc_url == Tango::DefaultDocUrl) {
        doc_url = std::string("file://") + kGuide;
    }
    describeClass();
}

void TarvekInstrumentClass::describeClass() {
    // Pogo's servers keep their class description in the database, where Jive shows it; a
    // description there already (a lab's own) stays.
    if (!Tango::Util::_UseDb) {
        return;
    }
    try {
        Tango::DbData data{Tango::DbDatum("Description")};
        get_db_class()->get_property(data);
        if (data[0].is_empty()) {
            Tango::DbDatum description("Description");
            std::vector<std::string> text{kClassDescription};
            description << text;
            Tango::DbData update{description};
            get_db_class()->put_property(update);
        }
    } catch (const Tango::DevFailed&) {
        // A database that refuses the write (access control) leaves the class undescribed.
    }
}

void TarvekInstrumentClass::command_factory() {
    command_list.push_back(new InstrumentCommand(
        "ReadRegister", Tango::DEVVAR_LONGARRAY, Tango::DEVVAR_CHARARRAY,
        "register id, channel, size in bytes", "the bytes read", readRegister));
    // The raw writes are for experts: GUIs show them only in their expert view.
    command_list.push_back(new InstrumentCommand(
        "WriteRegister", Tango::DEVVAR_LONGARRAY, Tango::DEV_VOID,
        "register id, channel, then the bytes", "", writeRegister, Tango::EXPERT));
    command_list.push_back(new InstrumentCommand("SendCommand", Tango::DEV_LONG, Tango::DEV_VOID,
                                                 "command id", "", sendCommand));
    command_list.push_back(
        new InstrumentCommand("WriteData", Tango::DEV_ENCODED, Tango::DEV_VOID,
                              "format: the class id (\"0x66\" or \"102\"); data: the block", "",
                              writeData, Tango::EXPERT));
    command_list.push_back(new InstrumentCommand(
        "ReadData", Tango::DEV_LONG, Tango::DEVVAR_CHARARRAY, "class id", "the reply", readData));
    command_list.push_back(new InstrumentCommand("FlushEvents", Tango::DEV_VOID, Tango::DEV_VOID,
                                                 "", "", flushEvents));
}

const std::vector<std::string_view>& fixedAttributeNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> result{"State", "Status"};
        for (const auto& entry : kFixedAttributes) {
            result.emplace_back(entry.name);
        }
        return result;
    }();
    return names;
}

void TarvekInstrumentClass::attribute_factory(std::vector<Tango::Attr*>& attributes) {
    for (const auto& entry : kFixedAttributes) {
        if (entry.format == Tango::SPECTRUM) {
            attributes.push_back(new FixedAttr<Tango::SpectrumAttr>(entry, kLastEventSize));
        } else {
            attributes.push_back(new FixedAttr<Tango::Attr>(entry));
        }
    }
}

void TarvekInstrumentClass::signal_handler(long signo) {
    if (signo == SIGTERM || signo == SIGINT) {
        TarvekInstrument::stopWaiting();
    }
    DeviceClassBase::signal_handler(signo);
}

void TarvekInstrumentClass::device_factory(const Tango::DevVarStringArray* names) {
    // Tango gives a new device every attribute of the class's list, and register attributes
    // join that list as devices add them: a device made while they are there would list the
    // registers of the others. It is made while the list holds the fixed attributes only,
    // with the other devices' requests (which look up their attributes in that list) held
    // off meanwhile, and adds its own register attributes after.
    auto& classList = get_class_attr()->get_attr_list();
    if (fixedAttributeCount_ == 0) {
        fixedAttributeCount_ = classList.size();
    }
    for (CORBA::ULong index = 0; index < names->length(); ++index) {
        TarvekInstrument* device = nullptr;
        {
            std::vector<std::unique_ptr<DeviceMonitorLock>> others;
            for (auto* other : device_list) {
                others.push_back(std::make_unique<DeviceMonitorLock>(*other));
            }
            const std::vector<Tango::Attr*> registers(
                classList.begin() + static_cast<std::ptrdiff_t>(fixedAttributeCount_),
                classList.end());
            classList.resize(fixedAttributeCount_);
            try {
                device = new TarvekInstrument(this, std::string((*names)[index]));
            } catch (...) {
                classList.insert(classList.end(), registers.begin(), registers.end());
                throw;
            }
            classList.insert(classList.end(), registers.begin(), registers.end());
        }
        device->addRegisterAttributes();
        exportDevice(device);
    }
}

}  // namespace tarvek::tango
