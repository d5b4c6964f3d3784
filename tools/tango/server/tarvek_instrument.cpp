// The instrument device: properties, its register attributes, ReadData's wait without the
// device's monitor, and the watcher thread. The library calls and their outcomes are the model's.
#include "tools/tango/server/tarvek_instrument.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "tools/tango/model/bus_listing.h"
#include "tools/tango/server/device_class_base.h"
#include "tools/tango/server/register_attribute.h"
#include "tools/tango/server/tango_errors.h"
#include "tools/tango/server/tarvek_instrument_class.h"

namespace tarvek::tango {

namespace {

// How often the watcher looks at the device list: with the library's own 100 ms debounce, an
// unplug shows in State within a quarter of a second.
constexpr std::chrono::milliseconds kWatchPeriod{100};

// Events taken in one turn of the watcher at most, so that a chatty instrument cannot keep
// State changes waiting.
constexpr int kMaxEventsPerTurn = 256;

// Set when the server stops: every waiting call ends.
std::atomic<bool> serverStopping{false};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Tango::DevState tangoState(LinkState state) {
    switch (state) {
        case LinkState::On:
            return Tango::ON;
        case LinkState::Unplugged:
            return Tango::UNKNOWN;
        case LinkState::Fault:
            break;
    }
    return Tango::FAULT;
}

}  // namespace

// A call that waits without the device's monitor: counted before the monitor is left to other
// requests and no longer counted before it is taken back, so that delete_device (inside the
// monitor) can wait for it. The monitor is left only when this thread holds it (a request of
// the device), and taken back as often as it was held.
class TarvekInstrument::WaitingCall {
  public:
    explicit WaitingCall(TarvekInstrument& device)
        : device_(device), monitor_(device.get_dev_monitor()) {
        {
            const std::lock_guard lock(device_.waitingMutex_);
            ++device_.waitingCalls_;
        }
        if (monitor_.get_locking_thread_id() == omni_thread::self()->id()) {
            held_ = monitor_.get_locking_ctr();
            for (long count = 0; count < held_; ++count) {
                monitor_.rel_monitor();
            }
        }
    }
    ~WaitingCall() {
        {
            const std::lock_guard lock(device_.waitingMutex_);
            --device_.waitingCalls_;
        }
        device_.waitingDone_.notify_all();
        try {
            for (long count = 0; count < held_; ++count) {
                monitor_.get_monitor();
            }
        } catch (const Tango::DevFailed&) {
            // Not taken back within Tango's time-out (an Init of the device runs): the reply
            // goes out without it; it holds nothing of the device.
        }
    }
    WaitingCall(const WaitingCall&) = delete;
    WaitingCall& operator=(const WaitingCall&) = delete;

    // Whether the call should end now: the server stops or the device is taken apart.
    bool abandoned() const { return serverStopping || device_.deleting_; }

  private:
    TarvekInstrument& device_;
    Tango::TangoMonitor& monitor_;
    long held_ = 0;
};

TarvekInstrument::TarvekInstrument(Tango::DeviceClass* deviceClass, const std::string& deviceName)
    : TANGO_BASE_CLASS(deviceClass, deviceName.c_str()) {
    init_device();
    constructed_ = true;
}

void TarvekInstrument::stopWaiting() {
    serverStopping = true;
}

TarvekInstrument::~TarvekInstrument() {
    delete_device();
}

std::vector<std::string> TarvekInstrument::readProperties() {
    std::vector<std::string> faults;
    instrumentProperty_.clear();
    registersProperty_.clear();
    eventPollingMs_ = 0;
    readMode_ = 0;
    if (Tango::Util::_UseDb) {
        Tango::DbData data{Tango::DbDatum("Instrument"), Tango::DbDatum("Registers"),
                           Tango::DbDatum("EventPollingMs"), Tango::DbDatum("ReadMode")};
        get_db_device()->get_property(data);
        if (!data[0].is_empty()) {
            data[0] >> instrumentProperty_;
        }
        if (!data[1].is_empty()) {
            data[1] >> registersProperty_;
        }
        if (!data[2].is_empty() && (!(data[2] >> eventPollingMs_) || eventPollingMs_ < 0)) {
            std::string text;
            data[2] >> text;
            faults.push_back("EventPollingMs \"" + text +
                             "\": give 0 (events left to other programs) or a period in ms");
            eventPollingMs_ = 0;
        }
        int32_t mode = 0;
        if (!data[3].is_empty() && (!(data[3] >> mode) || mode < 0 || mode > 1)) {
            std::string text;
            data[3] >> text;
            faults.push_back("ReadMode \"" + text +
                             "\": give 0 (a reply is one packet) or 1 (gather a reply from "
                             "several packets)");
            mode = 0;
        }
        readMode_ = static_cast<uint16_t>(mode);
    } else {
        // Without a database there are no properties: the member of the device name is the
        // instrument ("lab/scope/BenchScope" serves the logical name BenchScope).
        const std::string& name = get_name();
        instrumentProperty_ = name.substr(name.rfind('/') + 1);
    }
    return faults;
}

void TarvekInstrument::init_device() {
    deleting_ = false;
    std::vector<std::string> faults = readProperties();
    RegisterLines lines = parseRegisterLines(registersProperty_, fixedAttributeNames());
    for (const auto& error : lines.errors) {
        faults.push_back("Registers line \"" + error.line + "\": " + error.reason);
    }
    registerLines_ = std::move(lines.lines);
    linesByName_.clear();
    for (const auto& line : registerLines_) {
        linesByName_.emplace(lowered(line.name), &line);
    }
    model_ = std::make_unique<InstrumentModel>(TarvekInstrumentClass::services(),
                                               instrumentProperty_, std::move(faults));
    restoredConnection_ = 0;
    attributesAdded_ = false;
    lastEvent_.clear();

    set_change_event("State", true, false);
    set_change_event("LastEvent", true, false);
    const LinkObservation observation = model_->observe();
    pushedState_ = tangoState(observation.state);
    set_state(pushedState_);
    set_status(observation.status);
    if (constructed_) {
        addRegisterAttributes();  // after the observation: it writes memorized values back
    }

    nextEvents_ = std::chrono::steady_clock::now();
    const auto period = eventPollingMs_ > 0
                            ? std::min(kWatchPeriod, std::chrono::milliseconds(eventPollingMs_))
                            : kWatchPeriod;
    watcher_.start(period, [this] { watchTurn(); });
}

void TarvekInstrument::delete_device() {
    watcher_.stop();
    {
        // A waiting ReadData ends within one of its short reads.
        deleting_ = true;
        std::unique_lock lock(waitingMutex_);
        waitingDone_.wait(lock, [this] { return waitingCalls_ == 0; });
    }
    removeRegisterAttributes();
    model_.reset();
}

void TarvekInstrument::addRegisterAttributes() {
    if (!configured()) {
        return;
    }
    // Tango keeps an attribute object per class and definition (RegisterAttribute says how it
    // tells them apart), but makes a device's attribute from the first object of the class
    // with the name. The objects of the name with other definitions are renamed meanwhile,
    // with the other devices' requests held off, which look attributes up by name.
    std::vector<std::unique_ptr<DeviceMonitorLock>> others;
    for (auto* other : get_device_class()->get_device_list()) {
        if (other != this) {
            others.push_back(std::make_unique<DeviceMonitorLock>(*other));
        }
    }
    auto& classList = get_device_class()->get_class_attr()->get_attr_list();
    for (const auto& line : registerLines_) {
        auto* attribute = new RegisterAttribute(line);
        const std::string name = lowered(line.name);
        std::vector<Tango::Attr*> renamed;
        for (auto* existing : classList) {
            if (existing->get_cl_name() != attribute->get_cl_name() &&
                lowered(existing->get_name()) == name) {
                existing->get_name().push_back('~');  // not an attribute name character
                renamed.push_back(existing);
            }
        }
        try {
            add_attribute(attribute);
        } catch (...) {
            for (auto* existing : renamed) {
                existing->get_name().pop_back();
            }
            throw;
        }
        for (auto* existing : renamed) {
            existing->get_name().pop_back();
        }
        registerAttributeNames_.push_back(line.name);
    }
    restoreMemorized();
    attributesAdded_ = true;
}

bool TarvekInstrument::restoreOwed() const {
    return Tango::Util::_UseDb && configured() &&
           model_->connections() != restoredConnection_.load();
}

void TarvekInstrument::restoreMemorized() {
    if (!restoreOwed()) {
        return;
    }
    const std::lock_guard lock(restoreMutex_);
    const uint64_t connection = model_->connections();
    if (connection == 0 || connection == restoredConnection_.load()) {
        return;
    }
    restoredConnection_ = connection;
    for (const auto& line : registerLines_) {
        if (!line.memorized) {
            continue;
        }
        try {
            Tango::DbData data{Tango::DbDatum(line.name)};
            get_db_device()->get_attribute_property(data);
            // data[0] counts the properties of the attribute; each follows as name, value.
            long count = 0;
            data[0] >> count;
            for (long index = 1; index <= count && index < static_cast<long>(data.size());
                 ++index) {
                if (data[static_cast<std::size_t>(index)].name != "__value") {
                    continue;
                }
                std::string text;
                data[static_cast<std::size_t>(index)] >> text;
                if (const auto bytes = tools::parseRegisterValue(text, line.format, line.size)) {
                    // A failed write (unplugged again) is tried again at the next replug.
                    (void)model_->writeRegister(line.id, line.channel, *bytes);
                }
            }
        } catch (const Tango::DevFailed&) {
            // No database to ask: nothing is memorized.
        }
    }
}

void TarvekInstrument::removeRegisterAttributes() {
    for (auto& name : registerAttributeNames_) {
        try {
            // The device's attribute only: the class keeps the object that describes it for
            // the other devices with the same line (and for this one after an Init).
            get_device_attr()->remove_attribute(name, false);
        } catch (const Tango::DevFailed&) {
            // Tango removed it already (a RestartServer takes the device apart itself); this
            // runs in the destructor too, where nothing may escape.
        }
    }
    registerAttributeNames_.clear();
}

const RegisterLine* TarvekInstrument::registerLine(const std::string& lowerName) const {
    const auto found = linesByName_.find(lowerName);
    return found != linesByName_.end() ? found->second : nullptr;
}

ValueSlot& TarvekInstrument::valueSlot(const std::string& lowerName) {
    return values_[lowerName];
}

Tango::DevState TarvekInstrument::dev_state() {
    if (model_) {
        const LinkObservation observation = model_->observe();
        set_state(tangoState(observation.state));
        set_status(observation.status);
    }
    return get_state();
}

Tango::ConstDevString TarvekInstrument::dev_status() {
    (void)dev_state();
    return TANGO_BASE_CLASS::dev_status();
}

void TarvekInstrument::watchTurn() {
    const LinkObservation observation = model_->observe();
    const Tango::DevState state = tangoState(observation.state);
    if (state != pushedState_) {
        try {
            const DeviceMonitorLock sync(*this);
            set_state(state);
            set_status(observation.status);
            Tango::DevState value = state;
            push_change_event("State", &value);
            pushedState_ = state;
        } catch (const Tango::DevFailed&) {
            // The device is busy (its Init holds the monitor): the next turn tries again.
        }
    }
    if (state == Tango::ON && attributesAdded_ && restoreOwed()) {
        try {
            const DeviceMonitorLock sync(*this);
            restoreMemorized();  // the instrument is back: the lab's values too
        } catch (const Tango::DevFailed&) {
            // As above: the next turn tries again.
        }
    }
    if (eventPollingMs_ > 0 && state == Tango::ON &&
        std::chrono::steady_clock::now() >= nextEvents_) {
        takeEvents();
        nextEvents_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(eventPollingMs_);
    }
}

void TarvekInstrument::takeEvents() {
    for (int taken = 0; taken < kMaxEventsPerTurn; ++taken) {
        const auto event = model_->nextEvent();
        if (!event) {
            return;
        }
        try {
            const DeviceMonitorLock sync(*this);
            lastEvent_ = {event->id, event->value, event->qualifier};
            push_change_event("LastEvent", lastEvent_.data(), 3);
        } catch (const Tango::DevFailed&) {
            // Kept in LastEvent's value all the same; only this change event is lost.
        }
    }
}

std::vector<uint8_t> TarvekInstrument::readData(int32_t classId) {
    // The wait leaves the device to other clients: the model's bulk read holds no session lock,
    // and the device's monitor is left meanwhile; delete_device waits for the call.
    const WaitingCall waiting(*this);
    return valueOf(model_->readData(classId, readMode_, [&] { return waiting.abandoned(); }));
}

}  // namespace tarvek::tango
