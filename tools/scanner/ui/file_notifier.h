// Device changes of the simulated bus: the simulation file was written or replaced.
#pragma once

#include <sys/types.h>
#include <QString>

#include "tools/scanner/ui/device_notifier.h"

class QFileSystemWatcher;

namespace tarvek::scanner {

class FileNotifier final : public DeviceNotifier {
    Q_OBJECT
  public:
    explicit FileNotifier(const QString& path, QObject* parent = nullptr);

  private:
    // What tells one version of the file from the next, without reading it.
    struct Stamp {
        bool exists = false;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stampNow() const;
    void fileChanged();
    void folderChanged();
    void watchFile();

    QString path_;
    QFileSystemWatcher* watcher_;
    Stamp stamp_;
};

}  // namespace tarvek::scanner
