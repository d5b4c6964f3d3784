// One hive file on disk: reads that always see the file as it is now, and changes written under
// a lock into a temporary file that atomically replaces the hive.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/hive_parser.h"
#include "platform/registry/hive_tree.h"
#include "platform/registry/registry.h"

namespace tarvek::registry {

// Whether a write creates the missing folders above the hive file.
enum class HiveFolders { MustExist, CreateMissing };

class Hive {
  public:
    // `fileMode` is given to a hive file that this process creates. With
    // HiveFolders::CreateMissing a write creates the missing folders above it with
    // `folderMode`; else they must exist.
    Hive(std::filesystem::path file, std::string rootName, mode_t fileMode, HiveFolders folders,
         mode_t folderMode);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Whether a hive that cannot be used is told on standard error (once per process and
    // file), or left to the caller, who asks problem().
    void reportProblems(bool report) { reportProblems_ = report; }

    // Why the last read answered REG_BADDB ("<file>:<line>: <fault>", "<file>: a folder, ...");
    // empty after a read that succeeded.
    std::string problem() const;

    // The tree as the file holds it at this moment (an empty tree for a missing file).
    // REG_OK, REG_BADDB for a file that cannot be parsed or is no regular file (a folder, a
    // FIFO, a device), REG_ACCESS_DENIED when it cannot be read.
    [[nodiscard]] RegResult read(std::shared_ptr<const HiveKey>& tree) const;

    // Applies `change` to the current tree. It sets `changed` when it altered the tree and
    // may run more than once, so it must start afresh each time. The file is written only
    // when the change succeeds and alters the tree; the change's own failure is returned as
    // it is. REG_BADDB for a broken file (left untouched), REG_ACCESS_DENIED when the file or
    // its folder cannot be written.
    using Change = std::function<RegResult(HiveKey& root, bool& changed)>;
    [[nodiscard]] RegResult update(const Change& change);

  private:
    // What tells one version of the file from another without reading it. The snapshot keeps
    // the file open, so its inode number cannot be reused by a later version while cached.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };
    // The text of a hive and its layout, which an edit keeps where it changes nothing.
    struct Source {
        std::string text;
        std::vector<HiveLine> lines;
    };
    struct Snapshot {
        int fd = -1;
        Identity identity;
        std::shared_ptr<const HiveKey> tree;  // null for a broken file
        std::shared_ptr<const Source> source;
    };

    static bool identify(int fd, Identity& identity);
    [[nodiscard]] RegResult readWithSource(std::shared_ptr<const HiveKey>& tree,
                                           std::shared_ptr<const Source>& source) const;
    [[nodiscard]] RegResult writeTree(HiveKey tree, const HiveKey& before, const Source* source,
                                      const std::filesystem::path& target);
    void install(int fd, const Identity& identity, std::shared_ptr<const HiveKey> tree,
                 std::shared_ptr<const Source> source) const;
    void forget() const;
    void setProblem(std::string problem) const;

    const std::filesystem::path file_;
    const std::string rootName_;
    const mode_t fileMode_;
    const bool createFolder_;
    const mode_t folderMode_;
    std::atomic<bool> reportProblems_{true};

    // Guards snapshot_ and problem_ only. Taken after the hive's file lock when both are held, and
    // never held while waiting for the file lock or for disk writes.
    mutable std::mutex snapshotMutex_;
    mutable Snapshot snapshot_;
    mutable std::string problem_;
};

}  // namespace tarvek::registry
