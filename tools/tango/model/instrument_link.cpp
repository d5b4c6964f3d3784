// The state rules of one instrument device, from the library's device list and the stores.
#include "tools/tango/model/instrument_link.h"

#include <algorithm>
#include <ctime>

#include "platform/registry/registry.h"
#include "tools/common/name_store.h"
#include "tools/common/status_names.h"
#include "tools/tango/model/bus_listing.h"

namespace tarvek::tango {

namespace {

// gmtime_r fills a local tm instead of a shared static one, so concurrent threads do not overwrite
// each other's result; the text is whole seconds in UTC with a trailing Z.
std::string utcText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

// The checks run in order: empty, then text shaped like a resource string (which must parse and is
// never looked up as a name), then a machine-store lookup whose ModuleResource must parse. Each
// failure gives no id and a sentence for the FAULT status, naming the store's path so the user
// knows which file was read.
InstrumentTarget resolveInstrument(const std::string& instrument) {
    if (instrument.empty()) {
        return {std::nullopt, "the property Instrument is not set"};
    }
    if (tools::looksLikeResourceString(instrument)) {
        if (auto id = tools::parseResourceString(instrument)) {
            return {id, {}};
        }
        return {std::nullopt, "Instrument \"" + instrument +
                                  "\" is not a resource string USB::VENDOR::PRODUCT::SERIAL"};
    }
    // The registry is built from the environment on each call, so the store is read as it stands
    // at that moment; only the LocalMachine root is searched.
    const auto registry = registry::Registry::fromEnvironment();
    tools::NameStore names(*registry);
    const auto stored = names.findLogicalName(registry::Root::LocalMachine, instrument);
    const std::string machineStore = registry->hivePath(registry::Root::LocalMachine).string();
    if (!stored) {
        return {std::nullopt, "Instrument \"" + instrument +
                                  "\" is neither a resource string nor a logical name of the "
                                  "machine store (" +
                                  machineStore + ")"};
    }
    if (auto id = tools::parseResourceString(stored->moduleResource)) {
        return {id, {}};
    }
    return {std::nullopt, "the logical name \"" + instrument + "\" holds ModuleResource \"" +
                              stored->moduleResource + "\", which is not a resource string (" +
                              machineStore + ")"};
}

InstrumentLink::InstrumentLink(std::string instrument, std::vector<std::string> faults)
    : instrument_(std::move(instrument)), faults_(std::move(faults)) {
    // Resolved once, at construction: a name changed later in the store is not seen by this link.
    // resolveInstrument gives either an id or a fault, so an empty faults_ means id_ holds a
    // value, which observe() relies on when it dereferences id_.
    InstrumentTarget target = resolveInstrument(instrument_);
    id_ = target.id;
    if (!target.fault.empty()) {
        // The resolving fault goes first, so it heads the FAULT status ahead of the register-line
        // faults.
        faults_.insert(faults_.begin(), std::move(target.fault));
    }
}

InstrumentLink::~InstrumentLink() {
    // Zero marks a session that was never opened; the register session and the bulk session are
    // closed independently, and their close statuses are ignored.
    for (const int32_t handle : {handle_, bulkHandle_}) {
        if (handle != 0) {
            (void)ZtCloseDevice(handle);
        }
    }
}

bool InstrumentLink::listed() const {
    // The library lists hot-plugs after its own 100 ms debounce; a list 20 ms old is as new
    // for the watch turns of all devices, which take it one after another.
    const auto ids = recentListedIds(std::chrono::milliseconds(20));
    // Dereferencing id_ is valid only because observe() returns FAULT first whenever id_ could be
    // empty.
    return std::find(ids->begin(), ids->end(), *id_) != ids->end();
}

// Callers hold mutex_. An open session is kept and reported as a success without a check that it
// still works. On a fresh open, the canonical resource and the model are read once and cached, and
// a failed read leaves them empty.
ZtStatus InstrumentLink::openLocked() {
    if (handle_ != 0) {
        return ZT_SUCCESS;
    }
    int32_t handle = 0;
    const ZtStatus status = ZtOpenDevice(instrument_.c_str(), &handle);
    if (status != ZT_SUCCESS) {
        return status;
    }
    handle_ = handle;
    resource_ = readTextAttribute(handle, ZT_ATTR_RESOURCE_NAME).text;
    model_ = readTextAttribute(handle, ZT_ATTR_MODEL_NAME).text;
    return ZT_SUCCESS;
}

LinkObservation InstrumentLink::observe() {
    // Faults are set only in the constructor, so the FAULT check needs no lock and its answer
    // never changes; each fault becomes a line under "Configuration fault:".
    if (!faults_.empty()) {
        std::string status = "Configuration fault:";
        for (const auto& fault : faults_) {
            status += "\n" + fault;
        }
        return {LinkState::Fault, status};
    }
    const std::lock_guard lock(mutex_);
    // A logical name is shown in parentheses after the ids; a property that is already a resource
    // string is not repeated.
    const std::string name =
        tools::looksLikeResourceString(instrument_) ? std::string() : " (" + instrument_ + ")";
    const std::string who =
        tools::formatResourceString(id_->vendorId, id_->productId, id_->serialNumber) + name;
    if (!listed()) {
        // The first unlisted observation stamps the time and later ones keep it, so the status
        // tells when the instrument went away until a listed observation clears it.
        if (!unpluggedSince_) {
            unpluggedSince_ = std::chrono::system_clock::now();
        }
        return {LinkState::Unplugged, who + " is unplugged since " + utcText(*unpluggedSince_)};
    }
    unpluggedSince_.reset();
    // An instrument that is listed but does not open also counts as unplugged, with the library's
    // status name as the reason.
    if (const ZtStatus status = openLocked(); status != ZT_SUCCESS) {
        return {LinkState::Unplugged,
                who + " is listed but does not open: " + std::string(tools::statusName(status))};
    }
    return {LinkState::On, model_ + " " + resource_ + name + " is connected"};
}

InstrumentLink::Session InstrumentLink::session() {
    // A faulty link answers at once with handle 0 and ZT_ERROR_INVALID_RESOURCE, without touching
    // the library.
    if (!faults_.empty()) {
        return {0, ZT_ERROR_INVALID_RESOURCE};
    }
    const std::lock_guard lock(mutex_);
    const ZtStatus status = openLocked();
    return {handle_, status};
}

InstrumentLink::Session InstrumentLink::bulkSession(uint32_t sliceMs) {
    if (!faults_.empty()) {
        return {0, ZT_ERROR_INVALID_RESOURCE};
    }
    const std::lock_guard lock(mutex_);
    // Opened on the first call only: later calls reuse this handle whatever `sliceMs` they pass.
    // If the time-out cannot be set, the handle is closed, so no session with the wrong time-out
    // is kept.
    if (bulkHandle_ == 0) {
        int32_t handle = 0;
        const ZtStatus status = ZtOpenDevice(instrument_.c_str(), &handle);
        if (status != ZT_SUCCESS) {
            return {0, status};
        }
        const ZtStatus timeout =
            ZtSetAttribute(handle, ZT_ATTR_TIMEOUT, static_cast<int32_t>(sliceMs));
        if (timeout != ZT_SUCCESS) {
            (void)ZtCloseDevice(handle);
            return {0, timeout};
        }
        bulkHandle_ = handle;
    }
    return {bulkHandle_, ZT_SUCCESS};
}

std::string InstrumentLink::resource() {
    // Locked copies, because openLocked() writes these fields from whichever thread opens the
    // session first.
    const std::lock_guard lock(mutex_);
    return resource_;
}

std::string InstrumentLink::model() {
    const std::lock_guard lock(mutex_);
    return model_;
}

}  // namespace tarvek::tango
