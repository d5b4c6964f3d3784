// An instrument while it is on the simulated bus: the one place where its model, its removal,
// its bound endpoints and the readers waiting for its pipes meet. Connection objects and
// snapshots of the device list share it, so it outlives its removal from the bus.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>

#include "library/transport/simulated/instrument.h"
#include "library/transport/transport.h"
#include "platform/clock.h"

namespace tarvek::transport::simulated {

// One opening of a connection object; its bindings share it. Guarded by the mutex of the
// AttachedInstrument it was opened on.
struct Connection {
    bool open = true;
    unsigned transfers = 0;  // pipe transfers in flight; close waits until none is left
};

class AttachedInstrument {
  public:
    explicit AttachedInstrument(InstrumentConfig config);
    ~AttachedInstrument();
    AttachedInstrument(const AttachedInstrument&) = delete;
    AttachedInstrument& operator=(const AttachedInstrument&) = delete;

    // The identity that decides whether an instrument stays when the bus file changes.
    bool sameIdentity(const InstrumentConfig& config) const;

    // The instrument stays on the bus but its entry changed: `next` takes over the state and
    // serves from now on, atomically with respect to every transfer.
    void replace(std::unique_ptr<Instrument> next);
    // The instrument left the bus: every transfer fails from now on, waiting ones at once.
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

    // A pipe transfer on `connection`: waits on `clock` up to `timeoutMs` for data.
    [[nodiscard]] TransportStatus read(Connection& connection, uint8_t endpoint, uint8_t* buffer,
                                       uint32_t& length, uint32_t timeoutMs,
                                       platform::Clock& clock);
    [[nodiscard]] TransportStatus write(Connection& connection, uint8_t endpoint,
                                        std::span<const uint8_t> data);
    [[nodiscard]] TransportStatus resetPipe(const Connection& connection);

  private:
    void listen();
    [[nodiscard]] TransportStatus usable(const Connection& connection) const;

    // Lock order: this mutex, then the Instrument's own. Every use of `instrument_` happens
    // under it, so that a replacement never loses a write and a waiting reader never misses
    // the data that wakes it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // data arrived, removal, or a connection closed
    std::unique_ptr<Instrument> instrument_;
    bool removed_ = false;
    std::set<uint8_t> boundEndpoints_;
};

}  // namespace tarvek::transport::simulated
