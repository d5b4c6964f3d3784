// The udev monitor.
#include "tools/scanner/ui/udev_notifier.h"

#include <libudev.h>

#include <QSocketNotifier>

namespace tarvek::scanner {

UdevNotifier::UdevNotifier(QObject* parent) : DeviceNotifier(parent) {
    udev_ = udev_new();
    if (udev_ == nullptr) {
        return;
    }
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        if (monitor_ != nullptr) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
        return;
    }
    socket_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
    connect(socket_, &QSocketNotifier::activated, this, &UdevNotifier::readEvents);
}

UdevNotifier::~UdevNotifier() {
    delete socket_;  // before the descriptor it watches goes away
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
    }
    if (udev_ != nullptr) {
        udev_unref(udev_);
    }
}

void UdevNotifier::readEvents() {
    // Drain what is queued (the socket is non-blocking), so one burst wakes us once.
    bool any = false;
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        udev_device_unref(device);
        any = true;
    }
    if (any) {
        emit deviceChanged();
    }
}

}  // namespace tarvek::scanner
