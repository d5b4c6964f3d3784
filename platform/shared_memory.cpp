// Shared-memory objects: creation with a ready mark and the creator's chosen access, checks of
// what an opener finds, presence slots as open-file-description locks, and the fork handler
// that keeps a child from holding its parent's slots.
#include "platform/shared_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tarvek::platform {

namespace {

constexpr const char* kSharedMemoryFolder = "/dev/shm";

// How long an opener waits for the creator to mark an object ready before it takes the
// creator for dead and makes the object again; also how long it tries again while the last
// user of the name removes it.
constexpr auto kSetUpPatience = std::chrono::seconds(1);
constexpr auto kRecheck = std::chrono::milliseconds(1);

// Presence slots are bytes past any object's data: a lock there never meets the data.
constexpr off_t kPresenceBase = off_t{1} << 40;

using Clock = std::chrono::steady_clock;

// Every object open in this process, for the fork handler.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}
// Never destroyed: objects kept until the process ends stay enrolled through its exit.
std::set<SharedMemoryObject*>& registry() {
    static auto* objects = [] {
        auto* made = new std::set<SharedMemoryObject*>;
#if defined(__SANITIZE_ADDRESS__)
        // Kept on purpose, also after a host unloads the library that made it (a few bytes
        // for each load): the leak check of a sanitizer build should not report it.
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *objects;
}

void lockRegistry() {
    registryMutex().lock();
}
void unlockRegistry() {
    registryMutex().unlock();
}
void detachAllAfterFork() {
    for (SharedMemoryObject* object : registry()) {
        object->detachAfterFork();
    }
    registryMutex().unlock();
}

void enrol(SharedMemoryObject* object) {
    static const bool handlerInstalled =
        pthread_atfork(lockRegistry, unlockRegistry, detachAllAfterFork) == 0;
    (void)handlerInstalled;
    std::lock_guard lock(registryMutex());
    registry().insert(object);
}

void leave(SharedMemoryObject* object) {
    std::lock_guard lock(registryMutex());
    registry().erase(object);
}

void setProblem(std::string* problem, std::string text) {
    if (problem != nullptr) {
        *problem = std::move(text);
    }
}

struct flock presenceRange(uint32_t slot, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = kPresenceBase + static_cast<off_t>(slot);
    range.l_len = 1;
    return range;
}

// The descriptor still names the object linked under `name`: not removed since it was opened.
bool stillLinked(int fd, const std::string& name) {
    struct stat opened {};
    struct stat named {};
    const std::string file = std::string(kSharedMemoryFolder) + name;
    return fstat(fd, &opened) == 0 && stat(file.c_str(), &named) == 0 &&
           opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

// Removes `name` only while it is still the object that `fd` opened, never its successor.
void unlinkIfSame(int fd, const std::string& name) {
    if (stillLinked(fd, name)) {
        shm_unlink(name.c_str());
    }
}

enum class Found { Ready, NotReadyYet, Bad };

// What an opener finds in the object of `fd`: ready and of our layout, being set up, or bad
// (with the reason).
Found inspect(int fd, uint32_t layout, std::size_t total, void** memory, bool writable,
              std::string* reason) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        *reason = std::strerror(errno);
        return Found::Bad;
    }
    if (status.st_size == 0) {
        return Found::NotReadyYet;  // its creator has not sized it yet
    }
    if (status.st_size != static_cast<off_t>(total)) {
        *reason = "its size is " + std::to_string(status.st_size) + " bytes, not " +
                  std::to_string(total);
        return Found::Bad;
    }
    if (*memory == nullptr) {
        void* mapped =
            mmap(nullptr, total, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            *reason = std::strerror(errno);
            return Found::Bad;
        }
        *memory = mapped;
    }
    const auto* header = static_cast<const ObjectHeader*>(*memory);
    const uint32_t ready = header->ready.load(std::memory_order_acquire);
    if (ready == 0) {
        return Found::NotReadyYet;  // its creator sets it up now, or died doing so
    }
    if (ready != kObjectReady) {
        *reason = "its header is damaged";
        return Found::Bad;
    }
    if (header->layout != layout || header->size != total) {
        char text[96];
        std::snprintf(text, sizeof text, "layout %08x, this program knows %08x", header->layout,
                      layout);
        *reason = text;
        return Found::Bad;
    }
    return Found::Ready;
}

// Waits up to kSetUpPatience for the object of `fd` to be ready.
Found awaitReady(int fd, uint32_t layout, std::size_t total, void** memory, bool writable,
                 std::string* reason) {
    const auto deadline = Clock::now() + kSetUpPatience;
    for (;;) {
        const Found found = inspect(fd, layout, total, memory, writable, reason);
        if (found != Found::NotReadyYet) {
            return found;
        }
        if (Clock::now() >= deadline) {
            *reason = "never set up (its creator ended while making it)";
            return Found::Bad;
        }
        std::this_thread::sleep_for(kRecheck);
    }
}

// A new object: access set on the descriptor, sized, set up, then marked ready.
void* createObject(int fd, uint32_t layout, std::size_t total, const ObjectAccess& access,
                   const std::function<void(void*)>& initialise) {
    mode_t mode = access.mode & 0666;
    if (access.group && fchown(fd, static_cast<uid_t>(-1), *access.group) != 0) {
        // Not a member of the group that may use it: the group's bits would go to our own
        // group instead, which is nobody's right.
        mode &= ~static_cast<mode_t>(0070);
    }
    if (fchmod(fd, mode) != 0 || ftruncate(fd, static_cast<off_t>(total)) != 0) {
        return nullptr;
    }
    void* memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    auto* header = static_cast<ObjectHeader*>(memory);
    header->layout = layout;
    header->size = total;
    if (initialise) {
        initialise(static_cast<char*>(memory) + kObjectDataOffset);
    }
    header->ready.store(kObjectReady, std::memory_order_release);
    return memory;
}

// A shared lock for as long as the object is open: the last user removes it only under an
// exclusive one. Never a blocking lock: a child forked from a closer shares its description.
enum class Held { Yes, BeingRemoved, No };
Held holdAgainstRemoval(int fd) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        return Held::Yes;
    }
    return errno == EWOULDBLOCK ? Held::BeingRemoved : Held::No;
}

}  // namespace

void reportOnce(const std::string& key, const std::string& line) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    if (reported.insert(key).second) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

ObjectAccess accessLike(const struct stat& file) {
    ObjectAccess access;
    if ((file.st_mode & S_IRGRP) != 0) {
        access.mode |= 0060;
        access.group = file.st_gid;
    }
    if ((file.st_mode & S_IROTH) != 0) {
        access.mode |= 0006;
    }
    return access;
}

std::optional<ObjectAccess> accessLikeFile(const std::filesystem::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return accessLike(status);
}

std::unique_ptr<SharedMemoryObject> SharedMemoryObject::openOrCreate(
    const std::string& name, uint32_t layout, std::size_t dataSize, const ObjectAccess& access,
    const std::function<void(void*)>& initialise, std::string* problem) {
    const std::size_t total = kObjectDataOffset + dataSize;
    const auto deadline = Clock::now() + kSetUpPatience;
    // Rounds: an object found bad is made again, and a name being removed is opened again.
    for (int round = 0; round < 1000; ++round) {
        void* memory = nullptr;
        bool ready = false;
        int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd >= 0) {
            std::string reason;
            const Found found = awaitReady(fd, layout, total, &memory, true, &reason);
            if (found == Found::Bad) {
                // The caller goes on with a rebuilt object.
                reportOnce(name, "tarvek: shared memory " + name + ": " + reason + "; made again");
                setProblem(problem, reason);
                unlinkIfSame(fd, name);
            }
            ready = found == Found::Ready;
        } else if (errno == ENOENT) {
            // Created private (0600) and opened to others only by fchmod once set up.
            fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                memory = createObject(fd, layout, total, access, initialise);
                ready = memory != nullptr;
                if (!ready) {
                    setProblem(problem, std::strerror(errno));
                    unlinkIfSame(fd, name);
                }
            } else if (errno != EEXIST) {
                setProblem(problem, std::strerror(errno));
                return nullptr;
            }
        } else {
            // EACCES: the object belongs to users who may use what it guards, and we may not.
            setProblem(problem, errno == EACCES ? "not permitted (made by a user who may use it, "
                                                  "for those who may)"
                                                : std::strerror(errno));
            return nullptr;
        }
        if (ready) {
            const Held held = holdAgainstRemoval(fd);
            if (held == Held::Yes && stillLinked(fd, name)) {
                std::unique_ptr<SharedMemoryObject> object(
                    new SharedMemoryObject(name, fd, memory, total));
                if (!object->takePresenceSlot()) {
                    setProblem(problem, "every presence slot is taken");
                    return nullptr;
                }
                return object;
            }
            if (held == Held::BeingRemoved) {
                std::this_thread::sleep_for(kRecheck);
            }
        }
        if (memory != nullptr) {
            munmap(memory, total);
        }
        if (fd >= 0) {
            close(fd);
        }
        if (Clock::now() >= deadline && round > 2) {
            setProblem(problem, "still being removed by its last user");
            return nullptr;
        }
    }
    return nullptr;
}

std::unique_ptr<SharedMemoryObject> SharedMemoryObject::openExisting(const std::string& name,
                                                                     uint32_t layout,
                                                                     std::size_t dataSize,
                                                                     Opening opening,
                                                                     std::string* problem) {
    const bool writable = opening == Opening::Use;
    const std::size_t total = kObjectDataOffset + dataSize;
    const int fd = shm_open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) {
        setProblem(problem, std::strerror(errno));
        return nullptr;
    }
    void* memory = nullptr;
    std::string reason;
    // A look does not wait for a creator: what is not ready now is reported as such.
    const Found found = inspect(fd, layout, total, &memory, writable, &reason);
    if (found != Found::Ready) {
        setProblem(problem, found == Found::NotReadyYet ? kNotSetUp : reason);
        if (memory != nullptr) {
            munmap(memory, total);
        }
        close(fd);
        return nullptr;
    }
    std::unique_ptr<SharedMemoryObject> object(new SharedMemoryObject(name, fd, memory, total));
    if (writable && (holdAgainstRemoval(fd) != Held::Yes || !object->takePresenceSlot())) {
        setProblem(problem, "being removed");
        return nullptr;
    }
    return object;
}

SharedMemoryObject::SharedMemoryObject(std::string name, int fd, void* memory, std::size_t size)
    : name_(std::move(name)), fd_(fd), memory_(memory), size_(size) {
    enrol(this);
}

SharedMemoryObject::~SharedMemoryObject() {
    if (keep_) {
        return;  // stays enrolled: a child forked later must still let go of its slot
    }
    leave(this);
    munmap(memory_, size_);
    close(fd_);
}

bool SharedMemoryObject::takePresenceSlot() {
    const uint32_t start = static_cast<uint32_t>(getpid()) % kPresenceSlots;
    for (uint32_t step = 0; step < kPresenceSlots; ++step) {
        const uint32_t slot = (start + step) % kPresenceSlots;
        struct flock range = presenceRange(slot, F_WRLCK);
        if (fcntl(fd_, F_OFD_SETLK, &range) == 0) {
            slot_.store(slot);
            if (clean_) {
                clean_(slot);
            }
            return true;
        }
    }
    return false;
}

uint32_t SharedMemoryObject::presenceSlot() {
    uint32_t slot = slot_.load();
    if (slot == kNoPresenceSlot && (fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDWR &&
        takePresenceSlot()) {
        slot = slot_.load();
    }
    return slot;
}

bool SharedMemoryObject::slotHeld(uint32_t slot) const {
    if (slot >= kPresenceSlots) {
        return false;
    }
    if (slot == slot_.load()) {
        return true;
    }
    struct flock range = presenceRange(slot, F_WRLCK);
    if (fcntl(fd_, F_OFD_GETLK, &range) != 0) {
        return true;  // cannot tell: the caller's time-out still bounds its wait
    }
    return range.l_type != F_UNLCK;
}

bool SharedMemoryObject::usedByOthers() const {
    // One look at the whole range: the kernel answers with the first lock that it meets.
    struct flock range = presenceRange(0, F_WRLCK);
    range.l_len = kPresenceSlots;
    if (fcntl(fd_, F_OFD_GETLK, &range) != 0) {
        return true;
    }
    return range.l_type != F_UNLCK;
}

void SharedMemoryObject::onNewSlot(std::function<void(uint32_t)> clean) {
    clean_ = std::move(clean);
    const uint32_t slot = slot_.load();
    if (slot != kNoPresenceSlot && clean_) {
        clean_(slot);
    }
}

bool SharedMemoryObject::removeIfLastUser() {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && stillLinked(fd_, name_)) {
        return shm_unlink(name_.c_str()) == 0;
    }
    return false;
}

void SharedMemoryObject::detachAfterFork() {
    // The child's descriptor shares the parent's open file description, and with it the
    // parent's presence slot and its hold against removal. A description of its own: the
    // slot is the parent's alone, and the child takes one when it uses the object.
    // The mapping holds the description too: it is mapped again from the new one in place.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    const int access = fcntl(fd_, F_GETFL) & O_ACCMODE;
    const int fresh = open(path, access | O_CLOEXEC);
    if (fresh >= 0) {
        const int protection = access == O_RDWR ? PROT_READ | PROT_WRITE : PROT_READ;
        (void)mmap(memory_, size_, protection, MAP_SHARED | MAP_FIXED, fresh, 0);
        dup3(fresh, fd_, O_CLOEXEC);
        close(fresh);
        (void)holdAgainstRemoval(fd_);
    }
    slot_.store(kNoPresenceSlot);
}

std::string sharedObjectName(std::string_view prefix, std::string_view name) {
    std::string result = "/" + std::string(prefix);
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        result += plain ? c : '_';
    }
    return result;
}

std::vector<std::string> listSharedMemory(std::string_view prefix) {
    std::vector<std::string> names;
    DIR* folder = opendir(kSharedMemoryFolder);
    if (folder == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(prefix) && name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t removeSharedMemory(std::string_view prefix,
                               const std::function<bool(const std::string&)>& remove) {
    std::size_t removed = 0;
    for (const std::string& name : listSharedMemory(prefix)) {
        if ((!remove || remove(name)) && shm_unlink(("/" + name).c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

std::vector<VersionedObject> listOtherVersions(
    std::string_view family, uint32_t version,
    const std::function<bool(std::string_view rest)>& wanted) {
    std::vector<VersionedObject> found;
    for (const std::string& name : listSharedMemory(family)) {
        const std::string_view tail = std::string_view(name).substr(family.size());
        const std::size_t dash = tail.find('-');
        if (dash == 0 || dash == std::string_view::npos || dash > 9) {
            continue;  // not "N-": no object of the family
        }
        uint32_t theirs = 0;
        const std::string_view digits = tail.substr(0, dash);
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        for (const char c : digits) {
            theirs = theirs * 10 + static_cast<uint32_t>(c - '0');
        }
        if (theirs != version && (!wanted || wanted(tail.substr(dash + 1)))) {
            found.push_back({name, theirs});
        }
    }
    return found;
}

std::string otherVersionNote(uint32_t theirs, uint32_t ours) {
    return "made by another version of Tarvek (layout v" + std::to_string(theirs) +
           "); this program uses layout v" + std::to_string(ours);
}

void reportOtherVersions(const std::vector<VersionedObject>& objects, uint32_t ours,
                         std::string_view consequence) {
    for (const VersionedObject& object : objects) {
        reportOnce("/" + object.name, "tarvek: shared memory /" + object.name + ": " +
                                          otherVersionNote(object.version, ours) + "; " +
                                          std::string(consequence));
    }
}

}  // namespace tarvek::platform
