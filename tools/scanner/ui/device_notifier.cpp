// Chooses the notifier: the simulation file when TARVEK_SIMULATION names one, else udev.
#include "tools/scanner/ui/device_notifier.h"

#include <QString>
#include <cstdlib>

#include "tools/scanner/ui/file_notifier.h"
#include "tools/scanner/ui/udev_notifier.h"

namespace tarvek::scanner {

std::unique_ptr<DeviceNotifier> makeDeviceNotifier(QObject* parent) {
    const char* simulation = std::getenv("TARVEK_SIMULATION");
    if (simulation != nullptr && *simulation != '\0') {
        return std::make_unique<FileNotifier>(QString::fromLocal8Bit(simulation), parent);
    }
    return std::make_unique<UdevNotifier>(parent);
}

}  // namespace tarvek::scanner
