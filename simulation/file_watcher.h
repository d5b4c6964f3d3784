// Watches one file for new content on a thread of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace tarvek::transport::simulated {

// Watches the file's folder rather than the file: editors and tests replace a file by
// renaming a new one over it, which a watch on the old file would never see. Reacts to a
// finished write (close after writing) and to a rename onto the file's name; a burst of such
// events gives one call.
class FileWatcher {
  public:
    FileWatcher() = default;
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // The watch is in place when this returns, so a change right after it is seen. False,
    // with `error` set, when the folder cannot be watched.
    [[nodiscard]] bool start(const std::filesystem::path& file, std::function<void()> onChange,
                             std::string& error);
    // Joins the thread; `onChange` is not called after this returns. Harmless when stopped.
    void stop();

  private:
    void run();
    bool drain(bool& changed);
    void closeDescriptors();

    std::string name_;
    std::function<void()> onChange_;
    int inotify_ = -1;
    int stopEvent_ = -1;
    std::thread thread_;
};

}  // namespace tarvek::transport::simulated
