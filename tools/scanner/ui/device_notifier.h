// Tells the main window that instruments may have come or gone: a udev monitor of the usb
// subsystem on the real bus, a watch on the simulation file when TARVEK_SIMULATION is set.
// It reports every event; the window debounces them.
#pragma once

#include <QObject>
#include <memory>

namespace tarvek::scanner {

class DeviceNotifier : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  signals:
    void deviceChanged();
};

// The notifier for this process's bus, chosen as the library chooses its bus.
std::unique_ptr<DeviceNotifier> makeDeviceNotifier(QObject* parent = nullptr);

}  // namespace tarvek::scanner
