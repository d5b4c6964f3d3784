// What the transport contract tests need of a backend: a bus with one instrument on it, a way
// to unplug that instrument by surprise, and a way to tell that a transfer waits on it. One
// implementation per backend; every case of transport_contract_test.cpp runs on each.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "library/transport/transport.h"

namespace tarvek::transport::contract {

class Backend {
  public:
    virtual ~Backend() = default;

    // A new bus holding one instrument, described as one entry of a simulated-bus file (YAML,
    // see docs/simulated-bus.md). An endpoint is stalled the way the entry says: a register
    // marked `stall` stalls every control transfer to it, a string the instrument lacks stalls
    // its descriptor read. Called once per test.
    virtual Bus& plug(const std::string& entry) = 0;

    // Pulls the instrument out: transfers in flight fail, later ones find it gone.
    virtual void unplug() = 0;

    // Returns once a pipe transfer waits on the instrument, false when none does within a
    // few seconds. A backend that cannot see its transfers waits long enough for one that
    // has been started to be waiting most likely; the cases hold either way.
    virtual bool awaitWaitingTransfer() = 0;
};

struct BackendKind {
    const char* name;
    std::function<std::unique_ptr<Backend>()> make;
};

std::unique_ptr<Backend> makeSimulatedBackend();
// Creates its usbfs testbed before the libusb context: libusb must start inside it.
std::unique_ptr<Backend> makeLibusbBackend();

}  // namespace tarvek::transport::contract
