// Reports instruments that arrive on or leave the libusb bus, from one thread of its own.
#pragma once

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "library/transport/libusb/libusb_context.h"
#include "library/transport/transport.h"

namespace tarvek::transport::libusb {

using DevicePlace = std::pair<uint8_t, uint8_t>;  // bus number, device address

class LibusbChangeReports {
  public:
    // `pollDeviceList` forces the fallback that libusb builds without hot-plug support use:
    // the device list is compared every `pollIntervalMs`.
    LibusbChangeReports(std::shared_ptr<LibusbContext> context, bool pollDeviceList,
                        uint32_t pollIntervalMs);
    ~LibusbChangeReports();
    LibusbChangeReports(const LibusbChangeReports&) = delete;
    LibusbChangeReports& operator=(const LibusbChangeReports&) = delete;

    // Replaces any running reports. Without a context there is no bus to watch.
    void start(BusChangeListener listener);
    // Returns after the thread ended and no call of the listener is running. Must not be
    // called from the listener.
    void stop();

  private:
    static int LIBUSB_CALL onHotplug(libusb_context* context, libusb_device* device,
                                     libusb_hotplug_event event, void* self);
    void deliver(BusChange change);
    void runEventLoop();
    void runPolling(std::set<DevicePlace> previous);

    const std::shared_ptr<LibusbContext> context_;
    const bool pollDeviceList_;
    const uint32_t pollIntervalMs_;

    // Serialises start and stop; taken before mutex_.
    std::mutex startStopMutex_;
    std::thread thread_;
    bool callbackRegistered_ = false;
    libusb_hotplug_callback_handle callback_{};
    std::atomic<bool> stopEvents_ = false;

    // Guards the delivery state below. Never held while the listener runs.
    std::mutex mutex_;
    std::condition_variable changed_;
    BusChangeListener listener_;
    bool active_ = false;
    bool stopRequested_ = false;
    int callsInProgress_ = 0;
};

}  // namespace tarvek::transport::libusb
