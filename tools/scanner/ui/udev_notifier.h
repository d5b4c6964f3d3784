// Device changes of the real bus: uevents of the usb subsystem from a udev monitor.
#pragma once

#include "tools/scanner/ui/device_notifier.h"

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace tarvek::scanner {

class UdevNotifier final : public DeviceNotifier {
    Q_OBJECT
  public:
    explicit UdevNotifier(QObject* parent = nullptr);
    ~UdevNotifier() override;

    // False where no monitor could be made (no udev, as in some containers): then changes are
    // seen only when the user re-reads with Escape.
    bool isWatching() const { return monitor_ != nullptr; }

  private:
    void readEvents();

    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    QSocketNotifier* socket_ = nullptr;
};

}  // namespace tarvek::scanner
