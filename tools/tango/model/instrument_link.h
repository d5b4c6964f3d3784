// One TarvekInstrument device's hold on its instrument: what the "Instrument" property names,
// the session on it, and the state rules: ON while it is listed and open, UNKNOWN while it is
// unplugged (since when), FAULT for a configuration that cannot work. Plain C++ over the public
// header, shared by the device's request threads and its watcher thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tarvek/Tarvek.h>

#include "tools/common/resource_string.h"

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

class InstrumentLink {
  public:
    // `faults`: what is wrong with the rest of the configuration (bad register lines), each a
    // line of the FAULT status.
    InstrumentLink(std::string instrument, std::vector<std::string> faults);
    ~InstrumentLink();
    InstrumentLink(const InstrumentLink&) = delete;
    InstrumentLink& operator=(const InstrumentLink&) = delete;

    // Looks at the library's device list now; opens the session once the instrument is
    // listed (and keeps it: the library re-binds it across unplug and replug).
    LinkObservation observe();

    // The session for a call, opened on demand; the failed open's status otherwise.
    struct Session {
        int32_t handle = 0;
        ZtStatus status = ZT_SUCCESS;
    };
    Session session();
    // A second session for the bulk reads, whose time-out is `sliceMs`: a read that waits
    // long is made of short ones, between which the caller can give up. Its own session, so
    // that the short time-out is not that of the register transactions.
    Session bulkSession(uint32_t sliceMs);

    const std::string& instrument() const { return instrument_; }
    bool faulty() const { return !faults_.empty(); }
    // The instrument's ids; nothing when the property names none.
    const std::optional<tools::ResourceId>& id() const { return id_; }
    // The canonical resource string and the model once a session was open; empty before.
    std::string resource();
    std::string model();

  private:
    bool listed() const;
    ZtStatus openLocked();

    const std::string instrument_;
    std::vector<std::string> faults_;
    std::optional<tools::ResourceId> id_;

    std::mutex mutex_;  // guards what follows; taken before any call into the library
    int32_t handle_ = 0;
    int32_t bulkHandle_ = 0;
    std::string resource_;
    std::string model_;
    std::optional<std::chrono::system_clock::time_point> unpluggedSince_;
};

}  // namespace tarvek::tango
