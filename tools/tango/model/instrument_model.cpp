// The state rules and the library calls of one instrument device.
#include "tools/tango/model/instrument_model.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/registry/registry.h"
#include "tools/common/library_figures.h"
#include "tools/common/name_store.h"
#include "tools/common/status_names.h"
#include "tools/tango/model/bus_listing.h"

namespace tarvek::tango {

namespace {

// Room for the longest bulk reply.
constexpr auto kMaxBulkReply = static_cast<int32_t>(tools::kLargestReply);

using tools::kNoEvent;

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

// An id as origins show it ("0x300").
std::string idText(int32_t value) {
    char text[16];
    // Hex without padding; a negative id shows as its unsigned bit pattern, so -1 gives
    // "0xFFFFFFFF", which fits the 16 bytes.
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

// In order: empty, then a text shaped like a resource string (which must parse and is never looked
// up as a name), then a lookup in the machine store whose ModuleResource must parse. A failure
// gives no id and a FAULT sentence naming the store's path.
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
    // The registry is built from the environment on each call, so the store is read as it stands;
    // only the LocalMachine root is searched.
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

InstrumentModel::InstrumentModel(InstrumentServices& services, std::string instrument,
                                 std::vector<std::string> faults)
    : services_(services),
      library_(services.library),
      instrument_(std::move(instrument)),
      faults_(std::move(faults)) {
    // resolveInstrument gives either an id or a fault, so an empty faults_ guarantees that id_
    // holds a value; observe() and listed() rely on this when they dereference id_.
    InstrumentTarget target = resolveInstrument(instrument_);
    id_ = target.id;
    if (!target.fault.empty()) {
        faults_.insert(faults_.begin(), std::move(target.fault));
    }
    // Taken for the resolved id, which is empty when resolving failed; every register, command,
    // attribute and event call below holds this lock around its session, while readData does not.
    sessionLock_ = services_.sessionLocks.lockFor(id_);
}

InstrumentModel::~InstrumentModel() {
    // Zero marks a session that was never opened; both sessions are closed through the same
    // library interface, and their close statuses are ignored.
    for (const int32_t handle : {handle_, bulkHandle_}) {
        if (handle != 0) {
            (void)library_.closeDevice(handle);
        }
    }
}

bool InstrumentModel::listed() const {
    // The list comes from the services and is shared, so many devices can look without each asking
    // the library.
    const auto ids = services_.listedIds();
    return std::find(ids->begin(), ids->end(), *id_) != ids->end();
}

// Callers hold mutex_. An open handle is kept and reported as a success without a check; a fresh
// open reads the canonical resource and model once, and a failed read leaves them empty.
ZtStatus InstrumentModel::openLocked() {
    if (handle_ != 0) {
        return ZT_SUCCESS;
    }
    int32_t handle = 0;
    const ZtStatus status = library_.openDevice(instrument_.c_str(), &handle);
    if (status != ZT_SUCCESS) {
        return status;
    }
    handle_ = handle;
    resource_ = readTextAttribute(library_, handle, ZT_ATTR_RESOURCE_NAME).text;
    model_ = readTextAttribute(library_, handle, ZT_ATTR_MODEL_NAME).text;
    return ZT_SUCCESS;
}

LinkObservation InstrumentModel::observe() {
    // Faults are set only in the constructor, so this check needs no lock; each fault becomes a
    // line under "Configuration fault:".
    if (!faults_.empty()) {
        std::string status = "Configuration fault:";
        for (const auto& fault : faults_) {
            status += "\n" + fault;
        }
        return {LinkState::Fault, status};
    }
    const std::lock_guard lock(mutex_);
    const std::string name =
        tools::looksLikeResourceString(instrument_) ? std::string() : " (" + instrument_ + ")";
    const std::string who =
        tools::formatResourceString(id_->vendorId, id_->productId, id_->serialNumber) + name;
    // The first unlisted observation stamps the time and later ones keep it until the instrument
    // is listed again.
    if (!listed()) {
        connected_ = false;
        if (!unpluggedSince_) {
            unpluggedSince_ = std::chrono::system_clock::now();
        }
        return {LinkState::Unplugged, who + " is unplugged since " + utcText(*unpluggedSince_)};
    }
    unpluggedSince_.reset();
    if (const ZtStatus status = openLocked(); status != ZT_SUCCESS) {
        connected_ = false;
        return {LinkState::Unplugged,
                who + " is listed but does not open: " + std::string(tools::statusName(status))};
    }
    // connections_ rises only on a change into ON: the sequence ON, ON, unplugged, ON counts 2,
    // and repeated ON observations add nothing.
    if (!connected_) {
        connected_ = true;
        ++connections_;
    }
    return {LinkState::On, model_ + " " + resource_ + name + " is connected"};
}

uint64_t InstrumentModel::connections() {
    // Locked, because observe() changes the count on the watcher's thread.
    const std::lock_guard lock(mutex_);
    return connections_;
}

InstrumentModel::Session InstrumentModel::session() {
    // A faulty model answers with handle 0 and ZT_ERROR_INVALID_RESOURCE and never calls the
    // library.
    if (!faults_.empty()) {
        return {0, ZT_ERROR_INVALID_RESOURCE};
    }
    const std::lock_guard lock(mutex_);
    const ZtStatus status = openLocked();
    return {handle_, status};
}

// A session of its own for the bulk reads, so that their short time-out is not that of the
// register transactions.
InstrumentModel::Session InstrumentModel::bulkSession() {
    if (!faults_.empty()) {
        return {0, ZT_ERROR_INVALID_RESOURCE};
    }
    const std::lock_guard lock(mutex_);
    // Opened on the first call and reused afterwards. Its time-out is the count of
    // services_.bulkSlice; if it cannot be set, the handle is closed, so no session is kept with
    // the register time-out.
    if (bulkHandle_ == 0) {
        int32_t handle = 0;
        const ZtStatus status = library_.openDevice(instrument_.c_str(), &handle);
        if (status != ZT_SUCCESS) {
            return {0, status};
        }
        const ZtStatus timeout = library_.setAttribute(
            handle, ZT_ATTR_TIMEOUT, static_cast<int32_t>(services_.bulkSlice.count()));
        if (timeout != ZT_SUCCESS) {
            (void)library_.closeDevice(handle);
            return {0, timeout};
        }
        bulkHandle_ = handle;
    }
    return {bulkHandle_, ZT_SUCCESS};
}

// With instrument "probe", origin("ZtGetRegister", "0x300, 2") gives ZtGetRegister("probe", 0x300,
// 2); empty arguments leave out the comma.
std::string InstrumentModel::origin(const char* function, const std::string& arguments) const {
    return std::string(function) + "(\"" + instrument_ + "\"" +
           (arguments.empty() ? "" : ", " + arguments) + ")";
}

CallFailure InstrumentModel::failure(ZtStatus status, const char* function,
                                     const std::string& arguments) const {
    // A status that statusName does not know shows as eight hex digits of its bits: -5 gives
    // "0xFFFFFFFB".
    std::string reason(tools::statusName(status));
    if (reason.empty()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        reason = code;
    }
    // The library's text, and what the status may mean beyond it (a lock abandoned by a program
    // that ended: the next call goes on), as the command line and the monitor say.
    std::string description = library_.errorText(status);
    // A hint is appended after " Note: " only when statusHint has one for this status.
    if (const std::string_view hint = tools::statusHint(status); !hint.empty()) {
        description += " Note: " + std::string(hint);
    }
    return {std::move(reason), std::move(description), origin(function, arguments)};
}

CallFailure InstrumentModel::openFailure(ZtStatus status, const char* function) const {
    // A failed open is reported as a ZtOpenDevice failure whose origin names the call it was for,
    // such as ZtOpenDevice("probe") for ZtGetRegister.
    CallFailure failed = failure(status, "ZtOpenDevice");
    failed.origin += std::string(" for ") + function;
    return failed;
}

Outcome<std::vector<uint8_t>> InstrumentModel::readRegister(int32_t id, int32_t channel,
                                                            int32_t size) {
    // Checked before any lock or session is taken; size 0 is allowed and reads into an empty
    // buffer.
    if (size < 0 || size > 65535) {
        return CallFailure{"TARVEK_BAD_ARGUMENT",
                           "a register size is 0 to 65535, not " + std::to_string(size),
                           origin("ZtGetRegister")};
    }
    // The session lock is taken first and session() takes mutex_ inside it. readData takes only
    // mutex_, briefly, through bulkSession, so a long bulk read does not hold up these calls.
    const std::lock_guard lock(*sessionLock_);
    const Session open = session();
    if (open.status != ZT_SUCCESS) {
        return openFailure(open.status, "ZtGetRegister");
    }
    std::vector<uint8_t> value(static_cast<std::size_t>(size));
    const ZtStatus status = library_.getRegister(open.handle, id, channel, value.data(), size);
    // A negative status is a failure; otherwise it is the byte count, and the buffer is cut to it
    // but never grown: size 8 and status 2 keep two bytes.
    if (status < 0) {
        return failure(status, "ZtGetRegister", idText(id) + ", " + std::to_string(channel));
    }
    value.resize(static_cast<std::size_t>(std::min(status, size)));
    return value;
}

Outcome<Done> InstrumentModel::writeRegister(int32_t id, int32_t channel,
                                             const std::vector<uint8_t>& bytes) {
    const std::lock_guard lock(*sessionLock_);
    const Session open = session();
    if (open.status != ZT_SUCCESS) {
        return openFailure(open.status, "ZtSetRegister");
    }
    // The byte count is narrowed to int32_t for the library call.
    const ZtStatus status = library_.setRegister(open.handle, id, channel, bytes.data(),
                                                 static_cast<int32_t>(bytes.size()));
    if (status < 0) {
        return failure(status, "ZtSetRegister", idText(id) + ", " + std::to_string(channel));
    }
    return Done{};
}

Outcome<Done> InstrumentModel::sendCommand(int32_t id) {
    const std::lock_guard lock(*sessionLock_);
    const Session open = session();
    if (open.status != ZT_SUCCESS) {
        return openFailure(open.status, "ZtSendCommand");
    }
    // Any negative status is a failure; a non-negative one is taken as done.
    if (const ZtStatus status = library_.sendCommand(open.handle, id); status < 0) {
        return failure(status, "ZtSendCommand", idText(id));
    }
    return Done{};
}

Outcome<Done> InstrumentModel::writeData(int32_t classId, const std::vector<uint8_t>& bytes) {
    const std::lock_guard lock(*sessionLock_);
    const Session open = session();
    if (open.status != ZT_SUCCESS) {
        return openFailure(open.status, "ZtWriteData");
    }
    const ZtStatus status =
        library_.writeData(open.handle, classId, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (status < 0) {
        return failure(status, "ZtWriteData", idText(classId));
    }
    return Done{};
}

Outcome<Done> InstrumentModel::flushEvents() {
    const std::lock_guard lock(*sessionLock_);
    const Session open = session();
    if (open.status != ZT_SUCCESS) {
        return openFailure(open.status, "ZtFlushEventQueue");
    }
    // Runs under the session lock like the other calls, so a flush cannot interleave with a
    // register transaction that holds it.
    if (const ZtStatus status = library_.flushEventQueue(open.handle); status < 0) {
        return failure(status, "ZtFlushEventQueue");
    }
    return Done{};
}

Outcome<uint16_t> InstrumentModel::statusWord() {
    const std::lock_guard lock(*sessionLock_);
    const Session open = session();
    if (open.status != ZT_SUCCESS) {
        return openFailure(open.status, "ZtGetStatus");
    }
    const ZtStatus status = library_.getStatus(open.handle);
    if (status < 0) {
        return failure(status, "ZtGetStatus");
    }
    // A non-negative status is the word itself; the cast keeps its low 16 bits.
    return static_cast<uint16_t>(status);
}

// Asks the library on each call through the register session, unlike the cached resource and model
// that observe() reports.
Outcome<std::string> InstrumentModel::textAttribute(int32_t attribute, const char* attributeName) {
    const std::lock_guard lock(*sessionLock_);
    const Session open = session();
    if (open.status != ZT_SUCCESS) {
        return openFailure(open.status, "ZtGetAttribute");
    }
    TextAttribute value = readTextAttribute(library_, open.handle, attribute);
    if (value.status < 0) {
        return failure(value.status, "ZtGetAttribute", attributeName);
    }
    return std::move(value.text);
}

Outcome<std::string> InstrumentModel::resource() {
    return textAttribute(ZT_ATTR_RESOURCE_NAME, "ZT_ATTR_RESOURCE_NAME");
}

Outcome<std::string> InstrumentModel::model() {
    return textAttribute(ZT_ATTR_MODEL_NAME, "ZT_ATTR_MODEL_NAME");
}

Outcome<std::vector<uint8_t>> InstrumentModel::readData(int32_t classId, uint16_t readMode,
                                                        const std::function<bool()>& abandoned) {
    // No session lock here: the bulk session is separate, and the loop below can last until
    // bulkWait has passed.
    const Session open = bulkSession();
    if (open.status != ZT_SUCCESS) {
        return openFailure(open.status, "ZtReadData");
    }
    if (const ZtStatus status = library_.setAttribute(open.handle, ZT_ATTR_READ_MODE, readMode);
        status < 0) {
        return failure(status, "ZtSetAttribute", "ZT_ATTR_READ_MODE");
    }
    // The buffer has room for the largest reply, so one read can take any reply whole.
    std::vector<uint8_t> reply(kMaxBulkReply);
    const auto deadline = std::chrono::steady_clock::now() + services_.bulkWait;
    ZtStatus status = ZT_ERROR_TIMEOUT;
    while (true) {
        status = library_.readData(open.handle, classId, reply.data(), kMaxBulkReply);
        // Each read waits at most the bulk session's slice, and a time-out is retried until
        // bulkWait has passed: with a slice a tenth of the wait, that is about ten tries. The
        // deadline is checked after the read, so the last try can end past it, and a time-out then
        // is returned as a failure.
        if (status != ZT_ERROR_TIMEOUT || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        // Checked only after a timed-out try with time left, so a reply that arrives is returned
        // even if the caller has meanwhile given up.
        if (abandoned()) {
            return CallFailure{"TARVEK_STOPPING",
                               "the device is taken apart or the server stops; no reply was taken",
                               origin("ZtReadData", idText(classId))};
        }
    }
    if (status < 0) {
        return failure(status, "ZtReadData", idText(classId));
    }
    // A non-negative status is the reply's length; the buffer is cut to it and never grown past
    // its capacity.
    reply.resize(static_cast<std::size_t>(std::min(status, kMaxBulkReply)));
    return reply;
}

std::optional<InstrumentEvent> InstrumentModel::nextEvent() {
    // The id starts as kNoEvent and handleEvent's status is ignored, so only the id decides. A
    // failed open, an empty queue and a failed call all give nothing, and callers cannot tell them
    // apart.
    InstrumentEvent event{kNoEvent, 0, 0};
    {
        // The session lock is held only around the library call and released before the result is
        // built.
        const std::lock_guard lock(*sessionLock_);
        const Session open = session();
        if (open.status != ZT_SUCCESS) {
            return std::nullopt;
        }
        (void)library_.handleEvent(open.handle, &event.id, &event.value, &event.qualifier);
    }
    if (event.id == kNoEvent) {
        return std::nullopt;
    }
    return event;
}

}  // namespace tarvek::tango
