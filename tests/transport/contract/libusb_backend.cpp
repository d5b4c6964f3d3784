// The libusb backend as a contract backend: the real libusb code path against one instrument
// emulated on usbfs (umockdev), answered by the same instrument model as the simulated bus.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "library/transport/libusb/libusb_bus.h"
#include "simulation/bus_file.h"
#include "tests/libusb/usbfs_testbed.h"
#include "tests/transport/contract/backend.h"

namespace tarvek::transport::contract {
namespace {

constexpr int kAddress = 2;
constexpr int kPort = 1;
constexpr auto kPatience = std::chrono::seconds(5);

class LibusbBackend final : public Backend {
  public:
    Bus& plug(const std::string& entry) override {
        const simulated::BusFile parsed =
            simulated::parseBusFile("instruments:\n  - " + entry + "\n", "entry");
        if (!parsed.ok() || parsed.instruments.size() != 1) {
            throw std::invalid_argument("not one instrument: " + parsed.error);
        }
        emulator_ = &testbed_.plug(
            std::make_shared<simulated::Instrument>(parsed.instruments.front()), kAddress, kPort);
        bus_ = libusb::createLibusbBus();
        return *bus_;
    }

    void unplug() override { testbed_.unplug(kAddress); }

    bool awaitWaitingTransfer() override {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (emulator_->activity().pendingUrbs < 1) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

  private:
    libusb::testing::UsbfsTestbed testbed_;  // first: libusb starts inside it, and ends before
    libusb::testing::UsbfsEmulator* emulator_ = nullptr;
    std::shared_ptr<Bus> bus_;
};

}  // namespace

std::unique_ptr<Backend> makeLibusbBackend() {
    return std::make_unique<LibusbBackend>();
}

}  // namespace tarvek::transport::contract
