// An instrument while it is on the simulated bus: the one place where its model, its removal,
// its bound endpoints and the readers waiting for its pipes meet. Connection objects and
// snapshots of the device list share it, so it outlives its removal from the bus.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "library/transport/transport.h"
#include "platform/clock.h"
#include "simulation/instrument.h"
#include "simulation/shared_state.h"

namespace tarvek::transport::simulated {

// One opening of a connection object; its bindings share it. Guarded by the mutex of the
// AttachedInstrument it was opened on.
struct Connection {
    bool open = true;
    unsigned transfers = 0;  // pipe transfers in flight; close waits until none is left
};

// With a bus file to share, the instrument's state lives in the machine-wide object of that
// file (see shared_state.h) and every request runs on it, whole, under the object's mutex;
// without, the instrument is this process's own.
class AttachedInstrument {
  public:
    // `entryVersion` tells which reading of the bus file `config` comes from (the file's time
    // of change): of two processes with different entries for one shared instrument, the one
    // with the newer entry restarts it, the other goes on with it as it is.
    explicit AttachedInstrument(InstrumentConfig config, std::filesystem::path sharedBusFile = {},
                                uint64_t entryVersion = 0);
    ~AttachedInstrument();
    AttachedInstrument(const AttachedInstrument&) = delete;
    AttachedInstrument& operator=(const AttachedInstrument&) = delete;

    // The identity that decides whether an instrument stays when the bus file changes.
    bool sameIdentity(const InstrumentConfig& config) const;

    // The instrument stays on the bus but its entry changed: `next` takes over the state and
    // serves from now on, atomically with respect to every transfer. A shared instrument
    // starts again from `next`'s entry when that differs from the entry it runs on.
    void replace(std::unique_ptr<Instrument> next, uint64_t entryVersion = 0);
    // The instrument left the bus: every transfer fails from now on, waiting ones at once. A
    // shared instrument's state goes too, so that it starts from its entry when it comes back.
    void remove();
    bool removed() const;

    uint32_t latencyUs() const;
    [[nodiscard]] TransportStatus deviceDescriptor(std::span<uint8_t, DEVICE_DESCRIPTOR_SIZE> out);
    [[nodiscard]] TransportStatus control(const SetupPacket& setup,
                                          std::span<const uint8_t> dataOut, ControlReply& reply);

    [[nodiscard]] TransportStatus bind(uint8_t endpoint);
    void unbind(uint8_t endpoint);

    // Marks `connection` closed, wakes its waiting transfers and waits until they have left.
    void closeConnection(Connection& connection);

    // A pipe transfer on `connection`: waits on `clock` up to `timeoutMs` for data. With
    // `othersWaiting`, gives way (TRANSPORT_GAVE_WAY) when it or another process's wait for
    // the claim says so while nothing came; it asks at least every GIVE_WAY_SLICE_MS.
    [[nodiscard]] TransportStatus read(Connection& connection, uint8_t endpoint, uint8_t* buffer,
                                       uint32_t& length, uint32_t timeoutMs, platform::Clock& clock,
                                       const OthersWaiting* othersWaiting = nullptr);
    // Waits on `clock` up to `timeoutMs` for the interface claim that another process holds.
    [[nodiscard]] TransportStatus write(Connection& connection, uint8_t endpoint,
                                        std::span<const uint8_t> data, uint32_t timeoutMs,
                                        platform::Clock& clock);
    [[nodiscard]] TransportStatus resetPipe(const Connection& connection);

  private:
    void listen();
    [[nodiscard]] TransportStatus usable(const Connection& connection) const;
    // The entry that the instrument starts from now (its state when it arrives), and its
    // fingerprint.
    void takeEntryOf(const Instrument& fresh);
    // Runs `change` on the instrument as one request of the whole machine (see the class);
    // what `change` changes is journalled by the instrument and committed alone. False when the
    // state's lock was not had in time or the change could not be committed. Called under
    // mutex_.
    template <typename Change>
    bool request(Change&& change);
    // Under the shared object's mutex: brings the instrument to the committed state (by the
    // changes committed since it last saw it, when it can), or starts the object from the
    // entry when it runs on another one.
    void adoptShared();
    // Under the shared object's mutex: brings the instrument to the committed snapshot and
    // the changes since; false when they do not decode.
    bool adoptCommitted();
    // Under the shared object's mutex: commits what the request changed (journal_); false
    // when it cannot be committed, and the instrument is then brought back on the next
    // request.
    bool commitChanges();
    void noteSeen();
    // A new instrument model of a shared instrument journals its changes and holds at most
    // what the shared object can.
    void prepare(Instrument& instrument);
    // Waits under `lock` (on mutex_) until `ready` holds or `timeoutMs` pass, asking `ready`
    // again at least every `lookAgainMs` (NO_TIMEOUT: only when woken); on a shared
    // instrument it looks again every few milliseconds for what other processes did.
    template <typename Ready>
    bool waitFor(std::unique_lock<std::mutex>& lock, platform::Clock& clock, uint32_t timeoutMs,
                 uint32_t lookAgainMs, Ready&& ready);
    // Within request(): takes the interface claim for one transfer (true at once on an
    // instrument of this process alone), and gives it back.
    bool claimForTransfer();
    // Within request(): whether this process holds the claim and another one was refused it.
    bool claimWantedElsewhere() const;
    // A pipe transfer on `connection` leaves; what it returns unless it has data to give.
    [[nodiscard]] TransportStatus endTransfer(Connection& connection);
    void unclaimAfterTransfer();

    // Lock order: this mutex, then the Instrument's own. Every use of `instrument_` happens
    // under it, so that a replacement never loses a write and a waiting reader never misses
    // the data that wakes it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // data arrived, removal, or a connection closed
    std::unique_ptr<Instrument> instrument_;
    bool removed_ = false;
    std::set<uint8_t> boundEndpoints_;

    const std::filesystem::path sharedBusFile_;  // empty: a private instrument
    std::unique_ptr<SharedState> shared_;        // attached on first use
    uint64_t seenGeneration_ = 0;                // the commit that `instrument_` holds
    uint64_t seenSnapshot_ = 0;                  // the commit of that commit's snapshot
    std::size_t seenJournal_ = 0;                // the journal's bytes up to that commit
    std::vector<uint8_t> entryState_;            // encoded state of the entry, as it arrives
    uint64_t entryFingerprint_ = 0;
    uint64_t entryVersion_ = 0;
    bool entryChanged_ = false;     // a reload gave the entry; the next request applies it
    std::vector<uint8_t> encoded_;  // a snapshot being committed; kept to reuse its memory
    std::vector<uint8_t> journal_;  // the changes of the request that runs
};

}  // namespace tarvek::transport::simulated
