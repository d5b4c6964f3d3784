// Transfers to one instrument on the simulated bus, and what removal and closing do to them.
#include "library/transport/simulated/attached_instrument.h"

#include <algorithm>
#include <cstring>

#include "platform/process_id.h"
#include "simulation/bus_file_identity.h"

namespace tarvek::transport::simulated {

namespace {

// How often a read that waits on a shared instrument looks for data that another process
// gave it; data of this process wakes it at once.
constexpr uint32_t SHARED_POLL_MS = 2;
constexpr uint64_t NOTHING_SEEN = ~uint64_t{0};

}  // namespace

AttachedInstrument::AttachedInstrument(InstrumentConfig config, std::filesystem::path sharedBusFile,
                                       uint64_t entryVersion)
    : instrument_(std::make_unique<Instrument>(std::move(config))),
      sharedBusFile_(std::move(sharedBusFile)),
      entryVersion_(entryVersion) {
    if (!sharedBusFile_.empty()) {
        takeEntryOf(*instrument_);
        prepare(*instrument_);
    }
    listen();
}

void AttachedInstrument::prepare(Instrument& instrument) {
    instrument.setCapacity(SHARED_STATE_CAPACITY);
    instrument.journalInto(&journal_);
}

void AttachedInstrument::takeEntryOf(const Instrument& fresh) {
    fresh.encodeState(entryState_);
    const std::string_view bytes(reinterpret_cast<const char*>(entryState_.data()),
                                 entryState_.size());
    // 0 stands for an object that nothing was committed to yet.
    entryFingerprint_ = std::max<uint64_t>(hashOf(bytes), 1);
}

template <typename Change>
bool AttachedInstrument::request(Change&& change) {
    if (sharedBusFile_.empty()) {
        (void)change();
        return true;
    }
    // A second round when the object was reset or removed meanwhile: a new one starts.
    for (int round = 0; round < 2; ++round) {
        if (!shared_) {
            const InstrumentConfig& config = instrument_->config();
            shared_ =
                SharedState::attach(sharedBusFile_, config.vendor, config.product, config.serial);
            seenGeneration_ = NOTHING_SEEN;
            if (!shared_) {
                break;
            }
        }
        {
            SharedState::Guard guard(*shared_);
            if (!guard.holds()) {
                // Another program keeps the instrument's state locked (stopped, or its lock
                // word corrupt): the request fails as a device that does not answer would,
                // within the lock's bounded wait, and changes nothing.
                return false;
            }
            if (!shared_->retired()) {
                adoptShared();
                journal_.clear();
                (void)change();
                return journal_.empty() || commitChanges();
            }
        }
        shared_.reset();
    }
    // Without shared memory the instrument is this process's own, as good as it gets.
    (void)change();
    return true;
}

bool AttachedInstrument::commitChanges() {
    if (!shared_->commitChanges(journal_, instrument_->stateSize())) {
        // The journal is full: the state whole, as the snapshot that the next changes follow.
        // The object stays on the entry it runs on, which may be newer than ours.
        instrument_->encodeState(encoded_);
        if (!shared_->commit(encoded_, shared_->fingerprint(), shared_->entryVersion())) {
            seenGeneration_ = NOTHING_SEEN;  // the next request takes the committed state
            return false;
        }
    }
    noteSeen();
    return true;
}

void AttachedInstrument::noteSeen() {
    seenGeneration_ = shared_->generation();
    seenSnapshot_ = shared_->snapshotGeneration();
    seenJournal_ = shared_->journal().size();
}

bool AttachedInstrument::adoptCommitted() {
    const std::span<const uint8_t> journal = shared_->journal();
    // Only the changes since: the same snapshot, and the journal grown behind what was seen.
    if (seenGeneration_ != NOTHING_SEEN && shared_->snapshotGeneration() == seenSnapshot_ &&
        seenJournal_ <= journal.size() &&
        instrument_->applyChanges(journal.subspan(seenJournal_))) {
        return true;
    }
    return instrument_->decodeState(shared_->snapshot()) && instrument_->applyChanges(journal);
}

void AttachedInstrument::adoptShared() {
    // Another entry than ours, from a reading of the file no older than ours: another process
    // read the file after us (or as we did, within the file time's resolution) and this one
    // goes on with the instrument as the others run it. A reload that changed our entry
    // restarts an instrument that runs on an entry as old as ours.
    const uint64_t theirs = shared_->entryVersion();
    const bool current = shared_->fingerprint() == entryFingerprint_ ||
                         (shared_->fingerprint() != 0 &&
                          (entryChanged_ ? theirs > entryVersion_ : theirs >= entryVersion_));
    entryChanged_ = false;
    if (current && shared_->generation() == seenGeneration_) {
        return;
    }
    if (current && adoptCommitted()) {
        noteSeen();
        return;
    }
    // A new object, or one that runs on an older entry of this instrument (the file changed
    // it): the instrument starts from its entry. The bus file's reader refuses entries that
    // do not fit.
    (void)instrument_->decodeState(entryState_);
    (void)shared_->commit(entryState_, entryFingerprint_, entryVersion_);
    noteSeen();
}

AttachedInstrument::~AttachedInstrument() {
    instrument_->setDataListener(nullptr);
}

// The listener runs while a transfer holds mutex_ (the instrument is only reached under it),
// so it must not lock: notifying is enough because the data changed under mutex_.
void AttachedInstrument::listen() {
    instrument_->setDataListener([this] { changed_.notify_all(); });
}

bool AttachedInstrument::sameIdentity(const InstrumentConfig& config) const {
    std::lock_guard guard(mutex_);
    const InstrumentConfig& own = instrument_->config();
    return own.vendor == config.vendor && own.product == config.product &&
           own.serial == config.serial;
}

void AttachedInstrument::replace(std::unique_ptr<Instrument> next, uint64_t entryVersion) {
    std::lock_guard guard(mutex_);
    instrument_->setDataListener(nullptr);
    if (sharedBusFile_.empty()) {
        next->keepStateOf(*instrument_);
    } else {
        takeEntryOf(*next);
        prepare(*next);
        entryVersion_ = entryVersion;
        entryChanged_ = true;
        seenGeneration_ = NOTHING_SEEN;
    }
    instrument_ = std::move(next);
    listen();
    (void)request([] { return false; });
    changed_.notify_all();
}

void AttachedInstrument::remove() {
    std::lock_guard guard(mutex_);
    removed_ = true;
    if (!sharedBusFile_.empty()) {
        if (!shared_) {
            const InstrumentConfig& config = instrument_->config();
            shared_ =
                SharedState::attach(sharedBusFile_, config.vendor, config.product, config.serial);
        }
        if (shared_) {
            SharedState::Guard sharedGuard(*shared_);
            if (!shared_->retired()) {
                shared_->retire();  // also when the lock was not had: a removal must happen
            }
        }
    }
    changed_.notify_all();
}

bool AttachedInstrument::removed() const {
    std::lock_guard guard(mutex_);
    return removed_;
}

uint32_t AttachedInstrument::latencyUs() const {
    std::lock_guard guard(mutex_);
    return instrument_->config().latencyUs;
}

TransportStatus AttachedInstrument::deviceDescriptor(
    std::span<uint8_t, DEVICE_DESCRIPTOR_SIZE> out) {
    std::lock_guard guard(mutex_);
    if (removed_) {
        return TRANSPORT_NOT_PRESENT;
    }
    const auto descriptor = instrument_->deviceDescriptor();
    std::copy(descriptor.begin(), descriptor.end(), out.begin());
    return TRANSPORT_SUCCESS;
}

TransportStatus AttachedInstrument::control(const SetupPacket& setup,
                                            std::span<const uint8_t> dataOut, ControlReply& reply) {
    constexpr uint8_t TYPE_MASK = 0x60;
    constexpr uint8_t TYPE_VENDOR = 0x40;
    std::lock_guard guard(mutex_);
    if (removed_) {
        return TRANSPORT_NOT_PRESENT;
    }
    // Only vendor requests reach the state (a bus scan's descriptor reads leave the shared
    // memory alone); one that would overfill the instrument stalls.
    if ((setup.requestType & TYPE_MASK) != TYPE_VENDOR) {
        reply = instrument_->control(setup, dataOut);
        return reply.stalled ? TRANSPORT_STALL : TRANSPORT_SUCCESS;
    }
    const bool held = request([&] {
        reply = instrument_->control(setup, dataOut);
        return !reply.stalled;
    });
    return reply.stalled || !held ? TRANSPORT_STALL : TRANSPORT_SUCCESS;
}

TransportStatus AttachedInstrument::bind(uint8_t endpoint) {
    std::lock_guard guard(mutex_);
    if (removed_) {
        return TRANSPORT_NOT_PRESENT;
    }
    if (!instrument_->hasEndpoint(endpoint)) {
        return TRANSPORT_NO_PIPE;
    }
    if (!boundEndpoints_.insert(endpoint).second) {
        return TRANSPORT_PIPE_BOUND;
    }
    return TRANSPORT_SUCCESS;
}

void AttachedInstrument::unbind(uint8_t endpoint) {
    std::lock_guard guard(mutex_);
    boundEndpoints_.erase(endpoint);
}

void AttachedInstrument::closeConnection(Connection& connection) {
    std::unique_lock lock(mutex_);
    connection.open = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return connection.transfers == 0; });
}

TransportStatus AttachedInstrument::usable(const Connection& connection) const {
    if (!connection.open) {
        return TRANSPORT_NOT_OPEN;
    }
    return removed_ ? TRANSPORT_NOT_PRESENT : TRANSPORT_SUCCESS;
}

TransportStatus AttachedInstrument::read(Connection& connection, uint8_t endpoint, uint8_t* buffer,
                                         uint32_t& length, uint32_t timeoutMs,
                                         platform::Clock& clock,
                                         const OthersWaiting* othersWaiting) {
    const uint32_t room = length;
    length = 0;
    std::unique_lock lock(mutex_);
    if (const TransportStatus status = usable(connection); status != TRANSPORT_SUCCESS) {
        return status;
    }
    InTransfer transfer;
    ++connection.transfers;
    // The transfer holds the interface claim from when it gets it until it ends, as a transfer
    // in flight on Linux does.
    bool claimed = false;
    // The condition takes the transfer when there is one: it runs under mutex_, so the data it
    // sees is the data it takes.
    // A reader that gives way looks for waiters between slices while nothing came.
    bool gaveWay = false;
    const uint32_t lookAgainMs = othersWaiting != nullptr ? GIVE_WAY_SLICE_MS : NO_TIMEOUT;
    const bool arrived = waitFor(lock, clock, timeoutMs, lookAgainMs, [&] {
        if (usable(connection) != TRANSPORT_SUCCESS) {
            return true;
        }
        (void)request([&] {
            claimed = claimed || claimForTransfer();
            transfer = claimed ? instrument_->readIn(endpoint, room) : InTransfer{};
            if (transfer.kind == InTransfer::Kind::Nothing && othersWaiting != nullptr) {
                gaveWay = claimWantedElsewhere() || (*othersWaiting)();
            }
            if ((transfer.kind != InTransfer::Kind::Nothing || gaveWay) && claimed) {
                unclaimAfterTransfer();  // done: in the same request, as most reads are
                claimed = false;
            }
            return transfer.kind == InTransfer::Kind::Data;
        });
        return transfer.kind != InTransfer::Kind::Nothing || gaveWay;
    });
    if (claimed) {
        (void)request([&] {
            unclaimAfterTransfer();
            return false;
        });
    }
    if (const TransportStatus status = endTransfer(connection); status != TRANSPORT_SUCCESS) {
        return status;
    }
    if (!arrived) {
        return TRANSPORT_TIMEOUT;
    }
    if (gaveWay) {
        return TRANSPORT_GAVE_WAY;
    }
    if (transfer.kind == InTransfer::Kind::NoEndpoint) {
        return TRANSPORT_NO_PIPE;
    }
    if (!transfer.data.empty()) {
        std::memcpy(buffer, transfer.data.data(), transfer.data.size());
    }
    length = static_cast<uint32_t>(transfer.data.size());
    return TRANSPORT_SUCCESS;
}

TransportStatus AttachedInstrument::write(Connection& connection, uint8_t endpoint,
                                          std::span<const uint8_t> data, uint32_t timeoutMs,
                                          platform::Clock& clock) {
    std::unique_lock lock(mutex_);
    if (const TransportStatus status = usable(connection); status != TRANSPORT_SUCCESS) {
        return status;
    }
    ++connection.transfers;
    bool claimed = false;
    bool accepted = false;
    bool full = false;
    const bool done = waitFor(lock, clock, timeoutMs, NO_TIMEOUT, [&] {
        if (usable(connection) != TRANSPORT_SUCCESS) {
            return true;
        }
        // A block that would overfill the instrument is not taken, as a full device takes
        // none: the writer waits for room.
        const bool held = request([&] {
            claimed = claimForTransfer();
            if (!claimed) {
                return false;
            }
            accepted = instrument_->writeOut(endpoint, data);
            full = !accepted && endpoint == BULK_OUT_ENDPOINT && instrument_->hasEndpoint(endpoint);
            unclaimAfterTransfer();
            return accepted;
        });
        return claimed && held && !full;
    });
    if (const TransportStatus status = endTransfer(connection); status != TRANSPORT_SUCCESS) {
        return status;
    }
    if (!done) {
        return TRANSPORT_TIMEOUT;
    }
    return accepted ? TRANSPORT_SUCCESS : TRANSPORT_NO_PIPE;
}

template <typename Ready>
bool AttachedInstrument::waitFor(std::unique_lock<std::mutex>& lock, platform::Clock& clock,
                                 uint32_t timeoutMs, uint32_t lookAgainMs, Ready&& ready) {
    // What another process does is seen by looking again, every few milliseconds.
    if (!sharedBusFile_.empty()) {
        lookAgainMs = std::min(lookAgainMs, SHARED_POLL_MS);
    }
    if (lookAgainMs == NO_TIMEOUT) {
        return clock.waitFor(lock, changed_, timeoutMs, ready);
    }
    if (ready()) {
        return true;  // the common case, without a look at the clock
    }
    const uint64_t start = clock.nowMs();
    const bool unlimited = timeoutMs == NO_TIMEOUT;
    for (;;) {
        const uint64_t waited = std::min<uint64_t>(clock.nowMs() - start, timeoutMs);
        const auto slice =
            unlimited ? lookAgainMs
                      : static_cast<uint32_t>(std::min<uint64_t>(lookAgainMs, timeoutMs - waited));
        if (clock.waitFor(lock, changed_, slice, ready)) {
            return true;
        }
        if (!unlimited && clock.nowMs() - start >= timeoutMs) {
            return false;
        }
    }
}

TransportStatus AttachedInstrument::endTransfer(Connection& connection) {
    --connection.transfers;
    if (!connection.open) {
        changed_.notify_all();  // closeConnection waits for the last transfer to leave
    }
    return usable(connection);
}

bool AttachedInstrument::claimForTransfer() {
    return !shared_ || shared_->claim(platform::currentProcessId());
}

bool AttachedInstrument::claimWantedElsewhere() const {
    return shared_ && shared_->claimWantedElsewhere(platform::currentProcessId());
}

void AttachedInstrument::unclaimAfterTransfer() {
    if (shared_) {
        shared_->unclaim(platform::currentProcessId());
    }
}

TransportStatus AttachedInstrument::resetPipe(const Connection& connection) {
    std::lock_guard guard(mutex_);
    return usable(connection);
}

}  // namespace tarvek::transport::simulated
