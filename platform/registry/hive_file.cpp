// Reads and replaces one hive file. Readers take no lock: a hive is only ever replaced whole
// by rename, so a reader sees the old or the new file. Writers serialise on flock over a lock
// file beside the hive and re-read the hive under it, so two processes never lose each
// other's change.
#include "platform/registry/hive_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/registry/hive_parser.h"
#include "platform/registry/hive_writer.h"

namespace tarvek::registry {

namespace {

constexpr std::string_view LOCK_SUFFIX = ".lock";
constexpr std::string_view TEMPORARY_INFIX = ".tmp.";

// A broken hive stays broken until someone edits it, and every operation meets it again: the
// user hears of it once per process. This is process state by nature, hence kept here.
void reportBrokenHiveOnce(const std::string& file, const std::string& message) {
    static std::mutex reportedMutex;  // guards reported
    static std::set<std::string> reported;
    const std::lock_guard guard(reportedMutex);
    if (!reported.insert(file).second)
        return;
    std::fprintf(stderr, "%s\n", message.c_str());
}

std::string notRegularFileMessage(const std::filesystem::path& file, mode_t mode) {
    const char* kind = S_ISDIR(mode)    ? "a folder"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a regular file";
    return file.string() + ": " + kind +
           ", not a store file: it is not read as a store and never written";
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

bool readAll(int fd, std::string& text) {
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Creates the missing folders above a hive; folders that exist keep their mode.
bool ensureFolder(const std::filesystem::path& folder, mode_t mode) {
    if (folder.empty())
        return true;
    std::filesystem::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), mode) == 0) {
            ::chmod(prefix.c_str(), mode);  // exact mode, whatever the umask
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool syncFolder(const std::filesystem::path& folder) {
    const FileDescriptor fd(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// A writer killed between creating its temporary file and the rename leaves the file behind.
// Only writers holding the lock create them, so under the lock every one found is stale.
void removeStaleTemporaries(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    const std::string prefix = target.filename().string() + std::string(TEMPORARY_INFIX);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::string_view(entry->d_name).substr(0, prefix.size()) == prefix) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// A hive reached through a symbolic link is replaced where the link points, so the link stays.
std::filesystem::path resolveTarget(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, error)))
        return file;
    std::filesystem::path target = std::filesystem::weakly_canonical(file, error);
    return error ? file : target;
}

class HiveLock {
  public:
    ~HiveLock() {
        if (fd_ >= 0)
            ::close(fd_);  // closing releases the flock
    }
    bool acquire(const std::filesystem::path& lockFile, mode_t mode) {
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
        if (fd_ < 0)
            return false;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }

  private:
    int fd_ = -1;
};

}  // namespace

bool Hive::Identity::operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

Hive::Hive(std::filesystem::path file, std::string rootName, mode_t fileMode, HiveFolders folders,
           mode_t folderMode)
    : file_(std::move(file)),
      rootName_(std::move(rootName)),
      fileMode_(fileMode),
      createFolder_(folders == HiveFolders::CreateMissing),
      folderMode_(folderMode) {}

Hive::~Hive() {
    forget();
}

void Hive::setProblem(std::string problem) const {
    if (!problem.empty() && reportProblems_)
        reportBrokenHiveOnce(file_.string(), problem);
    const std::lock_guard guard(snapshotMutex_);
    problem_ = std::move(problem);
}

std::string Hive::problem() const {
    const std::lock_guard guard(snapshotMutex_);
    return problem_;
}

void Hive::install(int fd, const Identity& identity, std::shared_ptr<const HiveKey> tree,
                   std::shared_ptr<const Source> source) const {
    const std::lock_guard guard(snapshotMutex_);
    if (snapshot_.fd >= 0)
        ::close(snapshot_.fd);
    snapshot_ = Snapshot{fd, identity, std::move(tree), std::move(source)};
}

void Hive::forget() const {
    const std::lock_guard guard(snapshotMutex_);
    if (snapshot_.fd >= 0)
        ::close(snapshot_.fd);
    snapshot_ = Snapshot{};
}

bool Hive::identify(int fd, Identity& identity) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return false;
    identity =
        Identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    return true;
}

RegResult Hive::read(std::shared_ptr<const HiveKey>& tree) const {
    std::shared_ptr<const Source> source;
    return readWithSource(tree, source);
}

RegResult Hive::readWithSource(std::shared_ptr<const HiveKey>& tree,
                               std::shared_ptr<const Source>& source) const {
    source.reset();
    // O_NONBLOCK: a FIFO put in a hive's place must not stop every program at its open.
    FileDescriptor fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return REG_ACCESS_DENIED;
        forget();
        setProblem({});
        tree = std::make_shared<const HiveKey>();
        return REG_OK;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return REG_ACCESS_DENIED;
    if (!S_ISREG(status.st_mode)) {
        // A directory, a FIFO or a device is no hive: reading it would show an empty store or
        // hang, and writing would replace it with a file.
        forget();
        setProblem(notRegularFileMessage(file_, status.st_mode));
        return REG_BADDB;
    }
    Identity identity;
    if (!identify(fd.get(), identity)) {
        return REG_ACCESS_DENIED;
    }
    {
        const std::lock_guard guard(snapshotMutex_);
        if (snapshot_.fd >= 0 && snapshot_.identity == identity) {
            tree = snapshot_.tree;
            source = snapshot_.source;
            return tree ? REG_OK : REG_BADDB;
        }
    }
    std::string text;
    if (!readAll(fd.get(), text))
        return REG_ACCESS_DENIED;
    HiveParseResult parsed = parseHiveText(text, rootName_, file_.string());
    if (!parsed.root) {
        setProblem(parsed.message);
        install(fd.release(), identity, nullptr, nullptr);
        return REG_BADDB;
    }
    setProblem({});
    tree = std::make_shared<const HiveKey>(std::move(*parsed.root));
    source = std::make_shared<const Source>(Source{std::move(text), std::move(parsed.lines)});
    install(fd.release(), identity, tree, source);
    return REG_OK;
}

RegResult Hive::update(const Change& change) {
    // A change that fails or alters nothing on the current file needs no lock and no write;
    // this keeps repeated merges of unchanged entries from rewriting the hive.
    std::shared_ptr<const HiveKey> current;
    RegResult result = read(current);
    if (result != REG_OK)
        return result;
    {
        HiveKey trial = *current;
        bool changed = false;
        result = change(trial, changed);
        if (result != REG_OK || !changed)
            return result;
    }

    const std::filesystem::path target = resolveTarget(file_);
    if (createFolder_ && !ensureFolder(target.parent_path(), folderMode_))
        return REG_ACCESS_DENIED;
    HiveLock lock;
    if (!lock.acquire(target.string() + std::string(LOCK_SUFFIX), fileMode_)) {
        return REG_ACCESS_DENIED;
    }
    // Another writer may have replaced the file since the trial: apply the change to what
    // the file holds now.
    std::shared_ptr<const Source> source;
    result = readWithSource(current, source);
    if (result != REG_OK)
        return result;
    HiveKey next = *current;
    bool changed = false;
    result = change(next, changed);
    if (result != REG_OK || !changed)
        return result;
    removeStaleTemporaries(target);
    return writeTree(std::move(next), *current, source.get(), target);
}

RegResult Hive::writeTree(HiveKey tree, const HiveKey& before, const Source* source,
                          const std::filesystem::path& target) {
    // What people wrote by hand (comments, order, spelling) stays where the change does not
    // reach; a new hive is written whole.
    std::string text = source != nullptr
                           ? editHiveText(source->text, source->lines, before, tree, rootName_)
                           : formatHiveText(tree, rootName_);
    std::string pattern = target.string() + std::string(TEMPORARY_INFIX) + "XXXXXX";
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return REG_ACCESS_DENIED;

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        // Put there since the read under the lock: still never replaced.
        ::unlink(pattern.c_str());
        return REG_BADDB;
    }
    const mode_t mode = exists ? (existing.st_mode & 07777) : fileMode_;
    // fsync before rename: after a crash the new name must never point to unwritten blocks.
    if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        ::rename(pattern.c_str(), target.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return REG_ACCESS_DENIED;
    }
    syncFolder(target.parent_path());  // the rename is done; a failed folder sync loses nothing
    // The next edit needs the layout of what was written: read from the text itself, which
    // also proves that it reads back (it must; if not, the next read parses the file anew).
    Identity identity;
    HiveParseResult written = parseHiveText(text, rootName_, target.string());
    if (written.root && identify(fd.get(), identity)) {
        install(fd.release(), identity, std::make_shared<const HiveKey>(std::move(*written.root)),
                std::make_shared<const Source>(Source{std::move(text), std::move(written.lines)}));
    } else {
        forget();
    }
    return REG_OK;
}

}  // namespace tarvek::registry
