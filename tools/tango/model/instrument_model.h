// What one TarvekInstrument device decides, without Tango: what the "Instrument" property names,
// the sessions on it, the state rules (ON while it is listed and open, UNKNOWN while it is
// unplugged (since when), FAULT for a configuration that cannot work), and the library calls of
// its attributes and commands, each with its status handling, as outcomes that the device turns
// into replies. Shared by the device's request threads and its watcher thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tools/common/library_api.h"
#include "tools/common/resource_string.h"
#include "tools/tango/model/session_locks.h"

namespace tarvek::tango {

enum class LinkState { On, Unplugged, Fault };

struct LinkObservation {
    LinkState state = LinkState::Fault;
    std::string status;
    bool operator==(const LinkObservation&) const = default;
};

// The three ids that an "Instrument" property stands for, or why it stands for none.
struct InstrumentTarget {
    std::optional<tools::ResourceId> id;
    std::string fault;
};

// A resource string stands for itself; any other text is looked up as a logical name of the
// machine store (the only store programs open names from).
InstrumentTarget resolveInstrument(const std::string& instrument);

// Why a call failed, as a client is told: `reason` the status name ("ZT_ERROR_TIMEOUT") or one
// of the server's own words ("TARVEK_BAD_ARGUMENT"), `description` the library's text of the
// status or the server's, `origin` the call ("ZtGetRegister(\"BenchScope\", 0x300, 0)").
struct CallFailure {
    std::string reason;
    std::string description;
    std::string origin;
    bool operator==(const CallFailure&) const = default;
};

// A call that returns nothing but may fail.
struct Done {
    bool operator==(const Done&) const = default;
};

// What a call came to: its value, or why it failed.
template <typename Value>
class Outcome {
  public:
    Outcome(Value value) : result_(std::move(value)) {}            // NOLINT: a value is an outcome
    Outcome(CallFailure failure) : result_(std::move(failure)) {}  // NOLINT: so is a failure

    bool ok() const { return result_.index() == 0; }
    const Value& value() const& { return std::get<0>(result_); }
    Value&& value() && { return std::get<0>(std::move(result_)); }
    const CallFailure& failure() const { return std::get<1>(result_); }

  private:
    std::variant<Value, CallFailure> result_;
};

// One event taken from the instrument's queue.
struct InstrumentEvent {
    int32_t id = 0;
    int32_t value = 0;
    int32_t qualifier = 0;
    bool operator==(const InstrumentEvent&) const = default;
};

// What every device of a server shares: the library, the instruments' session locks, the
// library's device list, and how a bulk read waits.
struct InstrumentServices {
    tools::LibraryApi& library;
    SessionLocks& sessionLocks;
    // The ids the library lists now (or a moment ago: the devices share one list per watch turn).
    std::function<std::shared_ptr<const std::vector<tools::ResourceId>>()> listedIds;
    // A bulk read waits for a reply this long in all, in reads of `bulkSlice` at most, between
    // which it can give up.
    std::chrono::milliseconds bulkWait{10000};
    std::chrono::milliseconds bulkSlice{200};
};

class InstrumentModel {
  public:
    // `faults`: what is wrong with the rest of the configuration (bad register lines, bad
    // properties), each a line of the FAULT status.
    InstrumentModel(InstrumentServices& services, std::string instrument,
                    std::vector<std::string> faults);
    ~InstrumentModel();
    InstrumentModel(const InstrumentModel&) = delete;
    InstrumentModel& operator=(const InstrumentModel&) = delete;

    // Looks at the library's device list now; opens the session once the instrument is
    // listed (and keeps it: the library re-binds it across unplug and replug).
    LinkObservation observe();

    // How many times observe() has found the instrument connected after not finding it so, the
    // first time included. A change tells the instrument came back even when its unplug and
    // replug both fell between two turns of the device's watcher.
    uint64_t connections();

    const std::string& instrument() const { return instrument_; }
    bool faulty() const { return !faults_.empty(); }
    // The instrument's ids; nothing when the property names none.
    const std::optional<tools::ResourceId>& id() const { return id_; }

    // The calls of the attributes and commands, on the device's session (opened on demand),
    // under the instrument's session lock. Sizes and byte counts as the library's.
    Outcome<std::vector<uint8_t>> readRegister(int32_t id, int32_t channel, int32_t size);
    Outcome<Done> writeRegister(int32_t id, int32_t channel, const std::vector<uint8_t>& bytes);
    Outcome<Done> sendCommand(int32_t id);
    Outcome<Done> writeData(int32_t classId, const std::vector<uint8_t>& bytes);
    Outcome<Done> flushEvents();
    Outcome<uint16_t> statusWord();
    Outcome<std::string> resource();
    Outcome<std::string> model();

    // Waits for a reply of the bulk class `classId` on a session of its own, without the
    // session lock (a bulk read takes no register completion), in short reads between which
    // `abandoned` can end the wait. `readMode` as ZT_ATTR_READ_MODE: 0 one packet, 1 gathered.
    Outcome<std::vector<uint8_t>> readData(int32_t classId, uint16_t readMode,
                                           const std::function<bool()>& abandoned);

    // The next event of the instrument's queue; nothing when it is empty or the session does
    // not open.
    std::optional<InstrumentEvent> nextEvent();

  private:
    struct Session {
        int32_t handle = 0;
        ZtStatus status = ZT_SUCCESS;
    };
    bool listed() const;
    ZtStatus openLocked();
    Session session();
    Session bulkSession();
    Outcome<std::string> textAttribute(int32_t attribute, const char* attributeName);
    // A failure for a failed status of `function`, with its arguments.
    CallFailure failure(ZtStatus status, const char* function,
                        const std::string& arguments = {}) const;
    CallFailure openFailure(ZtStatus status, const char* function) const;
    std::string origin(const char* function, const std::string& arguments = {}) const;

    InstrumentServices& services_;
    tools::LibraryApi& library_;
    const std::string instrument_;
    std::vector<std::string> faults_;
    std::optional<tools::ResourceId> id_;
    // Guards the library calls on the session, shared with every device of the server on the
    // same instrument (SessionLocks says why).
    std::shared_ptr<std::mutex> sessionLock_;

    std::mutex mutex_;  // guards what follows; taken before any call into the library
    int32_t handle_ = 0;
    int32_t bulkHandle_ = 0;
    std::string resource_;
    std::string model_;
    std::optional<std::chrono::system_clock::time_point> unpluggedSince_;
    bool connected_ = false;
    uint64_t connections_ = 0;
};

}  // namespace tarvek::tango
