// The bus device and its class: listing, hot-plug change events and device registration.
#include "tools/tango/server/tarvek_bus.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "tools/tango/server/tango_errors.h"

namespace tarvek::tango {

namespace {

// How often the watcher compares the device list: hot-plug shows within a quarter second.
constexpr std::chrono::milliseconds kWatchPeriod{100};

// More instruments than the library lists at most.
constexpr long kMaxInstruments = 256;

// Only TarvekBusClass's factories make ListAttribute and RegisterInstrumentsCommand, so the device
// they are handed is a TarvekBus; the unchecked cast relies on that.
TarvekBus& busOf(Tango::DeviceImpl* device) {
    return *static_cast<TarvekBus*>(device);
}

// The ids keep the listing's order, and refresh compares them as vectors, so the same instruments
// in another order also count as a change and cause a full listing.
std::vector<tools::ResourceId> idsOf(const std::vector<ListedInstrument>& listing) {
    std::vector<tools::ResourceId> ids;
    for (const auto& instrument : listing) {
        ids.push_back(instrument.id);
    }
    return ids;
}

// `field` picks the column: &ListedInstrument::model gives one model per instrument, in listing
// order, so Models[i] and Instruments[i] describe the same instrument.
std::vector<std::string> columnOf(const std::vector<ListedInstrument>& listing,
                                  std::string ListedInstrument::*field) {
    std::vector<std::string> values;
    for (const auto& instrument : listing) {
        values.push_back(instrument.*field);
    }
    return values;
}

// The strings and their pointers are kept in the bus until the reply is built. The pointers are
// rebuilt after texts is replaced, since the old ones point into strings just released.
void setTexts(TarvekBus& bus, Tango::Attribute& attribute, std::vector<std::string> values) {
    bus.texts = std::move(values);
    bus.textPointers.clear();
    for (auto& text : bus.texts) {
        bus.textPointers.push_back(text.data());
    }
    attribute.set_value(bus.textPointers.data(), static_cast<long>(bus.textPointers.size()));
}

// A read-only string spectrum of at most kMaxInstruments entries; values_ chooses which bus column
// a read fetches, so one class serves both Instruments and Models.
class ListAttribute : public Tango::SpectrumAttr {
  public:
    ListAttribute(const char* attributeName, const char* description,
                  std::vector<std::string> (TarvekBus::*values)())
        : Tango::SpectrumAttr(attributeName, Tango::DEV_STRING, Tango::READ, kMaxInstruments),
          values_(values) {
        Tango::UserDefaultAttrProp properties;
        properties.set_description(description);
        set_default_properties(properties);
    }
    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override {
        auto& bus = busOf(device);
        // resources() and models() refresh the listing before taking the column, so a read sees a
        // hot-plug even between watcher turns.
        setTexts(bus, attribute, (bus.*values_)());
    }

  private:
    std::vector<std::string> (TarvekBus::*values_)();
};

class RegisterInstrumentsCommand : public Tango::Command {
  public:
    RegisterInstrumentsCommand()
        : Tango::Command("RegisterInstruments", Tango::DEV_VOID, Tango::DEVVAR_STRINGARRAY, "",
                         "the TarvekInstrument devices added to the database, one per listed "
                         "instrument; restart the server to serve them",
                         Tango::OPERATOR) {}
    // string_dup copies each name, so the array owns its strings and does not depend on `names`
    // after this call.
    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any&) override {
        const auto names = busOf(device).registerInstruments();
        auto* array = new Tango::DevVarStringArray();
        array->length(static_cast<CORBA::ULong>(names.size()));
        for (CORBA::ULong index = 0; index < names.size(); ++index) {
            (*array)[index] = CORBA::string_dup(names[index].c_str());
        }
        return insert(array);
    }
};

// The server the database gives the device to, or nothing when it has no such device.
std::optional<std::string> serverOf(Tango::Database& database, const std::string& deviceName) {
    Tango::DeviceData argument;
    std::string name = deviceName;
    argument << name;
    try {
        const Tango::DevVarLongStringArray* info = nullptr;
        auto reply = database.command_inout("DbGetDeviceInfo", argument);
        reply >> info;
        // The strings: name, IOR, version, server, host, start and stop dates, class.
        if (info != nullptr && info->svalue.length() > 3) {
            return std::string(info->svalue[3].in());
        }
    } catch (const Tango::DevFailed& failure) {
        // Only an undefined device means "no owner"; any other database failure propagates, so
        // registerInstruments stops before it adds anything.
        if (std::string(failure.errors[0].reason.in()) != "DB_DeviceNotDefined") {
            throw;
        }
    }
    return std::nullopt;
}

// Tango compares server and device names without regard to case.
bool sameName(const std::string& left, const std::string& right) {
    // The four-iterator std::equal returns false when the lengths differ, so a name that is a
    // prefix of the other does not match.
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

TarvekBus::TarvekBus(Tango::DeviceClass* deviceClass, const std::string& deviceName)
    : TANGO_BASE_CLASS(deviceClass, deviceName.c_str()) {
    init_device();
}

TarvekBus::~TarvekBus() {
    delete_device();
}

void TarvekBus::init_device() {
    // The second flag says this code pushes the events itself; with the third false, Tango does
    // not check the change criteria before sending them.
    set_change_event("Instruments", true, false);
    set_change_event("Models", true, false);
    // Fills listing_ before the watcher starts, without events, so the first watcher turn finds
    // the ids unchanged and pushes nothing.
    refresh(false);
    set_state(Tango::ON);
    set_status("The bus is watched");
    // The turn captures `this`; delete_device, which the destructor also runs, stops the watcher,
    // and stop waits for a running turn, so no turn outlives the device.
    watcher_.start(kWatchPeriod, [this] {
        try {
            refresh(true);
        } catch (const Tango::DevFailed&) {
            // The device is busy (its Init holds the monitor): the next change pushes again.
        }
    });
}

void TarvekBus::delete_device() {
    watcher_.stop();
}

// Two steps: the cheap id list is compared first, and the full listing is fetched only when it
// differs. listingMutex_ is held only around listing_, never during library calls.
void TarvekBus::refresh(bool pushEvents) {
    const auto ids = listedIds(library_);
    {
        const std::lock_guard lock(listingMutex_);
        // An empty listing_ (before the first listing) never compares equal, so the first call
        // always lists in full.
        if (listing_ && idsOf(*listing_) == ids) {
            return;
        }
    }
    auto listing = listInstruments(library_);
    {
        const std::lock_guard lock(listingMutex_);
        listing_ = listing;
    }
    if (pushEvents) {
        // Takes the device's monitor so the pushes do not interleave with client requests; it
        // throws DevFailed when the monitor cannot be taken, which the watcher's turn catches.
        const DeviceMonitorLock sync(*this);
        pushTexts("Instruments", columnOf(listing, &ListedInstrument::resource));
        pushTexts("Models", columnOf(listing, &ListedInstrument::model));
    }
}

// The pointers point into `values`, which lives until push_change_event returns.
void TarvekBus::pushTexts(const char* attributeName, std::vector<std::string> values) {
    std::vector<Tango::DevString> pointers;
    for (auto& text : values) {
        pointers.push_back(text.data());
    }
    push_change_event(attributeName, pointers.data(), static_cast<long>(pointers.size()));
}

std::vector<std::string> TarvekBus::column(std::string ListedInstrument::*field) {
    refresh(false);
    const std::lock_guard lock(listingMutex_);
    // refresh either returns early with listing_ already set or assigns it, and throws otherwise,
    // so listing_ holds a value here.
    return columnOf(*listing_, field);
}

std::vector<std::string> TarvekBus::resources() {
    return column(&ListedInstrument::resource);
}

std::vector<std::string> TarvekBus::models() {
    return column(&ListedInstrument::model);
}

std::vector<std::string> TarvekBus::registerInstruments() {
    Tango::Util* util = Tango::Util::instance();
    if (!Tango::Util::_UseDb) {
        throwFailure("TARVEK_NO_DATABASE",
                     "a server started with -nodb has no database to add devices to",
                     "RegisterInstruments");
    }
    refresh(false);
    std::vector<ListedInstrument> listing;
    {
        const std::lock_guard lock(listingMutex_);
        // A copy, so the database calls below run without holding listingMutex_.
        listing = *listing_;
    }
    // A name that the database gives to another server stays there: it is the device of the
    // same instrument on another machine (two machines' bus devices in one family).
    std::string taken;
    // A first pass checks every name before any is added, so the command adds all devices or none.
    // With two names taken, the message joins both with ", ".
    for (const auto& instrument : listing) {
        const auto name = instrumentDeviceName(get_name(), instrument.id);
        const auto owner = serverOf(*util->get_database(), name);
        // No owner means the device is not in the database yet; an owner equal to this server
        // means it is registered again, and add_device below updates it.
        if (owner && !sameName(*owner, util->get_ds_name())) {
            taken += (taken.empty() ? "" : ", ") + name + " belongs to " + *owner;
        }
    }
    if (!taken.empty()) {
        throwFailure("TARVEK_DEVICE_TAKEN",
                     taken +
                         "; nothing was added (give each machine's bus device a family of "
                         "its own, or delete the device from the database first)",
                     "RegisterInstruments");
    }
    std::vector<std::string> names;
    for (const auto& instrument : listing) {
        Tango::DbDevInfo info;
        info.name = instrumentDeviceName(get_name(), instrument.id);
        info._class = "TarvekInstrument";
        info.server = util->get_ds_name();
        util->get_database()->add_device(info);
        // The Instrument property carries the resource string, which the instrument device reads
        // as its instrument at init.
        Tango::DbData properties{Tango::DbDatum("Instrument")};
        std::string resource = instrument.resource;
        properties[0] << resource;
        util->get_database()->put_device_property(info.name, properties);
        names.push_back(info.name);
    }
    return names;
}

TarvekBusClass* TarvekBusClass::init(const char* className) {
    return new TarvekBusClass(className);
}

TarvekBusClass::TarvekBusClass(std::string className) : DeviceClassBase(std::move(className)) {
    set_type("TarvekBus");
}

void TarvekBusClass::command_factory() {
    command_list.push_back(new RegisterInstrumentsCommand());
}

void TarvekBusClass::attribute_factory(std::vector<Tango::Attr*>& attributes) {
    attributes.push_back(new ListAttribute("Instruments",
                                           "the resource strings of the instruments listed now",
                                           &TarvekBus::resources));
    attributes.push_back(new ListAttribute(
        "Models", "the model of each listed instrument, in the order of Instruments",
        &TarvekBus::models));
}

void TarvekBusClass::device_name_factory(std::vector<std::string>& names) {
    // One device per server instance: instance "lab1" gives "tarvek/bus/lab1".
    names.push_back("tarvek/bus/" + Tango::Util::instance()->get_ds_inst_name());
}

void TarvekBusClass::device_factory(const Tango::DevVarStringArray* names) {
    exportDevices<TarvekBus>(names);
}

}  // namespace tarvek::tango
