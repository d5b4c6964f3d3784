// Reports instruments that arrive on or leave the libusb bus, from one thread of its own.
#include "library/transport/libusb/libusb_change_reports.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <utility>

#include "platform/background_thread.h"

namespace tarvek::transport::libusb {

namespace {

// How long the event thread waits in libusb before it looks at its stop flag again; a stop
// also wakes it at once.
constexpr timeval kEventSlice{0, 200'000};

// Where the instruments are now. A device that is unplugged and plugged in again gets a new
// address, so a replug shows as a removal and an arrival.
std::set<DevicePlace> instrumentsPresent(libusb_context* context) {
    std::set<DevicePlace> present;
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[i], &descriptor) == LIBUSB_SUCCESS &&
            descriptor.idVendor == INSTRUMENT_VENDOR_ID) {
            present.emplace(libusb_get_bus_number(devices[i]),
                            libusb_get_device_address(devices[i]));
        }
    }
    if (count >= 0) {
        libusb_free_device_list(devices, 1);
    }
    return present;
}

std::size_t countMissing(const std::set<DevicePlace>& from, const std::set<DevicePlace>& in) {
    std::set<DevicePlace> missing;
    std::set_difference(from.begin(), from.end(), in.begin(), in.end(),
                        std::inserter(missing, missing.end()));
    return missing.size();
}

}  // namespace

LibusbChangeReports::LibusbChangeReports(const std::shared_ptr<LibusbContext>& busContext,
                                         bool pollDeviceList, uint32_t pollIntervalMs)
    : usbPresent_(busContext != nullptr),
      pollDeviceList_(pollDeviceList || (busContext != nullptr && !busContext->hasHotplug())),
      pollIntervalMs_(pollIntervalMs) {}

LibusbChangeReports::~LibusbChangeReports() {
    stop();
}

void LibusbChangeReports::start(BusChangeListener listener) {
    stop();
    std::lock_guard startStop(startStopMutex_);
    if (usbPresent_ && context_ == nullptr) {
        context_ = LibusbContext::create();
    }
    if (context_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
        active_ = true;
        stopRequested_ = false;
    }
    stopEvents_ = false;
    if (!pollDeviceList_) {
        // Only instruments matter; other devices never reach the listener.
        const int result = libusb_hotplug_register_callback(
            context_->get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_NO_FLAGS, INSTRUMENT_VENDOR_ID, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, &LibusbChangeReports::onHotplug, this, &callback_);
        callbackRegistered_ = result == LIBUSB_SUCCESS;
    }
    if (callbackRegistered_) {
        thread_ = platform::startBackgroundThread([this] { runEventLoop(); });
    } else {
        // The first view is taken before start returns: a device that comes afterwards is
        // an arrival, however late the thread gets going.
        thread_ = platform::startBackgroundThread(
            [this, present = instrumentsPresent(context_->get())]() mutable {
                runPolling(std::move(present));
            });
    }
}

void LibusbChangeReports::stop() {
    std::lock_guard startStop(startStopMutex_);
    {
        std::lock_guard lock(mutex_);
        active_ = false;
        stopRequested_ = true;
    }
    changed_.notify_all();
    if (callbackRegistered_) {
        libusb_hotplug_deregister_callback(context_->get(), callback_);
        callbackRegistered_ = false;
    }
    if (thread_.joinable()) {
        stopEvents_ = true;
        libusb_interrupt_event_handler(context_->get());
        thread_.join();
    }
    // The thread was the only one to run the listener; a call that it began has ended.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return callsInProgress_ == 0; });
    listener_ = nullptr;
}

int LIBUSB_CALL LibusbChangeReports::onHotplug(libusb_context* /*context*/,
                                               libusb_device* /*device*/,
                                               libusb_hotplug_event event, void* self) {
    static_cast<LibusbChangeReports*>(self)->deliver(
        event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? BusChange::Arrival : BusChange::Removal);
    return 0;  // stay registered
}

void LibusbChangeReports::deliver(BusChange change) {
    BusChangeListener listener;
    {
        std::lock_guard lock(mutex_);
        if (!active_ || !listener_) {
            return;
        }
        listener = listener_;
        ++callsInProgress_;
    }
    try {
        listener(change);
    } catch (...) {
        // The call comes from inside libusb, a C library: nothing may unwind through it.
    }
    {
        std::lock_guard lock(mutex_);
        --callsInProgress_;
    }
    changed_.notify_all();
}

void LibusbChangeReports::runEventLoop() {
    while (!stopEvents_) {
        timeval slice = kEventSlice;
        libusb_handle_events_timeout_completed(context_->get(), &slice, nullptr);
    }
}

void LibusbChangeReports::runPolling(std::set<DevicePlace> previous) {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(pollIntervalMs_),
                              [this] { return stopRequested_; })) {
        lock.unlock();
        std::set<DevicePlace> now = instrumentsPresent(context_->get());
        for (std::size_t n = countMissing(previous, now); n > 0; --n) {
            deliver(BusChange::Removal);
        }
        for (std::size_t n = countMissing(now, previous); n > 0; --n) {
            deliver(BusChange::Arrival);
        }
        previous = std::move(now);
        lock.lock();
    }
}

}  // namespace tarvek::transport::libusb
