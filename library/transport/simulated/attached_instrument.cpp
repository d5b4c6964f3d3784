// Transfers to one instrument on the simulated bus, and what removal and closing do to them.
#include "library/transport/simulated/attached_instrument.h"

#include <algorithm>
#include <cstring>

namespace tarvek::transport::simulated {

AttachedInstrument::AttachedInstrument(InstrumentConfig config)
    : instrument_(std::make_unique<Instrument>(std::move(config))) {
    listen();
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

void AttachedInstrument::replace(std::unique_ptr<Instrument> next) {
    std::lock_guard guard(mutex_);
    instrument_->setDataListener(nullptr);
    next->keepStateOf(*instrument_);
    instrument_ = std::move(next);
    listen();
    changed_.notify_all();
}

void AttachedInstrument::remove() {
    std::lock_guard guard(mutex_);
    removed_ = true;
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
    std::lock_guard guard(mutex_);
    if (removed_) {
        return TRANSPORT_NOT_PRESENT;
    }
    reply = instrument_->control(setup, dataOut);
    return reply.stalled ? TRANSPORT_STALL : TRANSPORT_SUCCESS;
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
                                         platform::Clock& clock) {
    const uint32_t room = length;
    length = 0;
    std::unique_lock lock(mutex_);
    if (const TransportStatus status = usable(connection); status != TRANSPORT_SUCCESS) {
        return status;
    }
    InTransfer transfer;
    ++connection.transfers;
    // The condition takes the transfer when there is one: it runs under mutex_, so the data it
    // sees is the data it takes.
    const bool ready = clock.waitFor(lock, changed_, timeoutMs, [&] {
        if (usable(connection) != TRANSPORT_SUCCESS) {
            return true;
        }
        transfer = instrument_->readIn(endpoint, room);
        return transfer.kind != InTransfer::Kind::Nothing;
    });
    --connection.transfers;
    if (!connection.open) {
        changed_.notify_all();  // closeConnection waits for the last transfer to leave
    }
    if (const TransportStatus status = usable(connection); status != TRANSPORT_SUCCESS) {
        return status;
    }
    if (!ready) {
        return TRANSPORT_TIMEOUT;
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
                                          std::span<const uint8_t> data) {
    std::lock_guard guard(mutex_);
    if (const TransportStatus status = usable(connection); status != TRANSPORT_SUCCESS) {
        return status;
    }
    return instrument_->writeOut(endpoint, data) ? TRANSPORT_SUCCESS : TRANSPORT_NO_PIPE;
}

TransportStatus AttachedInstrument::resetPipe(const Connection& connection) {
    std::lock_guard guard(mutex_);
    return usable(connection);
}

}  // namespace tarvek::transport::simulated
