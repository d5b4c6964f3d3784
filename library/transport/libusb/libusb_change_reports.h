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

// The reports run on a libusb context of their own, never on the bus's. libusb hands the
// events of one context to one thread at a time: a thread that waited in libusb for hot-plug
// events on the bus's context would reap every transfer of the program, and each caller would
// wait for that thread (and for a listener that it runs) to hand its completion over. On a
// context of their own the reports' thread sleeps until a device comes or goes, and a caller
// reaps its transfers itself (or another caller of the program that handles the bus context's
// events at that moment reaps them for it, as libusb's event lock has it).
class LibusbChangeReports {
  public:
    // `busContext`: null when libusb could not start (no USB), then nothing is reported.
    // `pollDeviceList` forces the fallback that libusb builds without hot-plug support use:
    // the device list is compared every `pollIntervalMs`.
    LibusbChangeReports(const std::shared_ptr<LibusbContext>& busContext, bool pollDeviceList,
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

    const bool usbPresent_;
    const bool pollDeviceList_;
    const uint32_t pollIntervalMs_;

    // Serialises start and stop; taken before mutex_.
    std::mutex startStopMutex_;
    std::shared_ptr<LibusbContext> context_;  // the reports' own, made at the first start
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
