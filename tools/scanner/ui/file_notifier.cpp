// The watch on the simulation file. An editor or a test usually replaces the file by renaming
// a new one over it; the watch on the file then ends with the old inode, so the folder is
// watched as well and the file is watched again once the new one is there.
#include "tools/scanner/ui/file_notifier.h"

#include <sys/stat.h>

#include <QFileInfo>
#include <QFileSystemWatcher>

namespace tarvek::scanner {

FileNotifier::FileNotifier(const QString& path, QObject* parent)
    : DeviceNotifier(parent),
      path_(QFileInfo(path).absoluteFilePath()),
      watcher_(new QFileSystemWatcher(this)) {
    watcher_->addPath(QFileInfo(path_).absolutePath());
    watchFile();
    stamp_ = stampNow();
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &FileNotifier::fileChanged);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &FileNotifier::folderChanged);
}

FileNotifier::Stamp FileNotifier::stampNow() const {
    struct stat status {};
    if (::stat(path_.toLocal8Bit().constData(), &status) != 0) {
        return Stamp{};
    }
    return Stamp{
        true, status.st_ino, status.st_size,
        static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec};
}

void FileNotifier::watchFile() {
    if (!watcher_->files().contains(path_) && QFileInfo::exists(path_)) {
        watcher_->addPath(path_);
    }
}

void FileNotifier::fileChanged() {
    watchFile();
    stamp_ = stampNow();
    emit deviceChanged();
}

void FileNotifier::folderChanged() {
    // Other files of the folder change too; only a new version of ours is a device change.
    watchFile();
    const Stamp now = stampNow();
    if (now == stamp_) {
        return;
    }
    stamp_ = now;
    emit deviceChanged();
}

}  // namespace tarvek::scanner
