// Shared-memory objects of simulated instruments: creation, the robust mutex, commits in two
// areas, and the look at every object of the machine for the command line.
#include "library/transport/simulated/shared_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "library/transport/simulated/bus_file_identity.h"

namespace tarvek::transport::simulated {

namespace {

constexpr uint32_t READY = 0x31534d54;  // "TMS1": the object is set up
constexpr const char* OBJECT_PREFIX = "tarvek-sim-v2-";
constexpr const char* SHARED_MEMORY_FOLDER = "/dev/shm";
constexpr std::size_t PATH_ROOM = 4096;
constexpr std::size_t SERIAL_ROOM = 512;
// How long an opener waits for the creator to set an object up before taking the creator for
// dead and making the object again.
constexpr auto SETUP_PATIENCE = std::chrono::seconds(1);

// The shared-memory name of an object: "/" before its name in the folder. (Built by appending:
// GCC 12 at -O3 warns falsely about "/" + std::string.)
std::string objectPath(std::string_view name) {
    std::string path(1, '/');
    path.append(name);
    return path;
}

// The names of the objects of `busFile` begin with it, after the "/".
std::string objectPrefixOf(const std::filesystem::path& busFile) {
    return std::string(OBJECT_PREFIX) + busFileKey(busFile) + "-";
}

std::string objectNameOf(const std::filesystem::path& busFile, uint16_t vendor, uint16_t product,
                         const std::string& serial) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x%04x-", vendor, product);
    return objectPath(objectPrefixOf(busFile) + ids + hashKey(serial));
}

void copyText(char* into, std::size_t room, const std::string& text) {
    const std::size_t count = std::min(text.size(), room - 1);
    std::memcpy(into, text.data(), count);
    into[count] = '\0';
}

// Whether the object of `status` was last changed (made, or sized by its creator) before
// `moment`.
bool madeBefore(const struct stat& status, std::chrono::system_clock::time_point moment) {
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return changed < moment;
}

}  // namespace

struct SharedObjectLayout {
    std::atomic<uint32_t> ready;
    uint16_t vendor;
    uint16_t product;
    pthread_mutex_t mutex;
    uint32_t retired;
    pid_t claimOwner;         // 0: nobody holds the interface claim
    uint32_t claimTransfers;  // the owner's transfers that run
    pid_t claimAsker;         // a process refused the claim since its owner took it; 0: none
    // The area that holds the committed state; the other one is where the next commit is
    // written. Its size, commit count and entry fingerprint travel with it.
    std::atomic<uint32_t> active;
    uint32_t size[2];
    uint64_t generation[2];
    uint64_t fingerprint[2];
    uint64_t entryVersion[2];
    char busFile[PATH_ROOM];
    char serial[SERIAL_ROOM];
    uint8_t area[2][SHARED_STATE_CAPACITY];
};

namespace {

bool initialiseMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return false;
    }
    const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutex_init(&mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

SharedObjectLayout* mapObject(int descriptor, int protection) {
    void* memory = mmap(nullptr, sizeof(SharedObjectLayout), protection, MAP_SHARED, descriptor, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<SharedObjectLayout*>(memory);
}

// A new object, set up completely before it is marked ready.
SharedObjectLayout* createObject(int descriptor, const std::filesystem::path& busFile,
                                 uint16_t vendor, uint16_t product, const std::string& serial) {
    if (ftruncate(descriptor, sizeof(SharedObjectLayout)) != 0) {
        return nullptr;
    }
    SharedObjectLayout* layout = mapObject(descriptor, PROT_READ | PROT_WRITE);
    if (layout == nullptr) {
        return nullptr;
    }
    // A fresh object reads as zeros: nothing committed, fingerprint 0, not retired.
    layout->vendor = vendor;
    layout->product = product;
    copyText(layout->busFile, PATH_ROOM, resolvedBusFile(busFile).string());
    copyText(layout->serial, SERIAL_ROOM, serial);
    if (!initialiseMutex(layout->mutex)) {
        munmap(layout, sizeof(SharedObjectLayout));
        return nullptr;
    }
    layout->ready.store(READY, std::memory_order_release);
    return layout;
}

// An object that another process made: waits for its creator to finish setting it up.
SharedObjectLayout* openExisting(int descriptor) {
    const auto deadline = std::chrono::steady_clock::now() + SETUP_PATIENCE;
    for (;;) {
        struct stat status {};
        if (fstat(descriptor, &status) == 0 &&
            status.st_size == static_cast<off_t>(sizeof(SharedObjectLayout))) {
            SharedObjectLayout* layout = mapObject(descriptor, PROT_READ | PROT_WRITE);
            if (layout == nullptr) {
                return nullptr;
            }
            while (layout->ready.load(std::memory_order_acquire) != READY) {
                if (std::chrono::steady_clock::now() > deadline) {
                    munmap(layout, sizeof(SharedObjectLayout));
                    return nullptr;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return layout;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

std::unique_ptr<SharedState> SharedState::attach(const std::filesystem::path& busFile,
                                                 uint16_t vendor, uint16_t product,
                                                 const std::string& serial) {
    const std::string name = objectNameOf(busFile, vendor, product, serial);
    // Two rounds: an object whose creator died before setting it up is made again. Each
    // round opens first, as most attaches find the object there.
    for (int round = 0; round < 2; ++round) {
        SharedObjectLayout* layout = nullptr;
        int descriptor = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            layout = openExisting(descriptor);
            if (layout == nullptr) {
                shm_unlink(name.c_str());
            }
        } else if (errno == ENOENT) {
            descriptor = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (descriptor >= 0) {
                layout = createObject(descriptor, busFile, vendor, product, serial);
                if (layout == nullptr) {
                    shm_unlink(name.c_str());
                }
            }
            // EEXIST: another process made it meanwhile; the next round opens it.
        }
        if (descriptor >= 0) {
            close(descriptor);
        }
        if (layout != nullptr) {
            return std::unique_ptr<SharedState>(new SharedState(name, layout));
        }
    }
    return nullptr;
}

std::unique_ptr<SharedState> SharedState::open(const std::string& objectName) {
    const int descriptor = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return nullptr;
    }
    SharedObjectLayout* layout = openExisting(descriptor);
    close(descriptor);
    return layout != nullptr ? std::unique_ptr<SharedState>(new SharedState(objectName, layout))
                             : nullptr;
}

SharedState::SharedState(std::string name, SharedObjectLayout* layout)
    : name_(std::move(name)), layout_(layout) {}

SharedState::~SharedState() {
    munmap(layout_, sizeof(SharedObjectLayout));
}

SharedState::Guard::Guard(SharedState& state) : state_(state) {
    // A holder that died left at most an uncommitted area behind: the state is whole.
    if (pthread_mutex_lock(&state_.layout_->mutex) == EOWNERDEAD) {
        pthread_mutex_consistent(&state_.layout_->mutex);
    }
}

SharedState::Guard::~Guard() {
    pthread_mutex_unlock(&state_.layout_->mutex);
}

std::span<const uint8_t> SharedState::committed() const {
    const uint32_t active = layout_->active.load(std::memory_order_acquire) & 1;
    const std::size_t size = std::min<std::size_t>(layout_->size[active], SHARED_STATE_CAPACITY);
    return {layout_->area[active], size};
}

uint64_t SharedState::generation() const {
    return layout_->generation[layout_->active.load(std::memory_order_acquire) & 1];
}

uint64_t SharedState::fingerprint() const {
    return layout_->fingerprint[layout_->active.load(std::memory_order_acquire) & 1];
}

uint64_t SharedState::entryVersion() const {
    return layout_->entryVersion[layout_->active.load(std::memory_order_acquire) & 1];
}

bool SharedState::retired() const {
    return layout_->retired != 0;
}

bool SharedState::commit(std::span<const uint8_t> state, uint64_t fingerprint,
                         uint64_t entryVersion) {
    if (state.size() > SHARED_STATE_CAPACITY) {
        return false;
    }
    const uint32_t active = layout_->active.load(std::memory_order_relaxed) & 1;
    const uint32_t next = active ^ 1;
    if (!state.empty()) {
        std::memcpy(layout_->area[next], state.data(), state.size());
    }
    layout_->size[next] = static_cast<uint32_t>(state.size());
    layout_->generation[next] = layout_->generation[active] + 1;
    layout_->fingerprint[next] = fingerprint;
    layout_->entryVersion[next] = entryVersion;
    layout_->active.store(next, std::memory_order_release);  // the commit
    return true;
}

namespace {

std::atomic<pid_t> cachedPid{0};

void forgetPid() {
    cachedPid.store(0, std::memory_order_relaxed);
}

}  // namespace

pid_t thisProcess() {
    pid_t pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forgetPid) == 0;
        (void)registered;  // a child of fork() asks the system again
        pid = getpid();
        cachedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

bool SharedState::claim(pid_t pid) {
    const pid_t owner = layout_->claimOwner;
    const bool ownerGone = owner != 0 && owner != pid && kill(owner, 0) != 0 && errno == ESRCH;
    if (owner != 0 && owner != pid && !ownerGone) {
        layout_->claimAsker = pid;
        return false;
    }
    if (owner != pid) {
        layout_->claimOwner = pid;
        layout_->claimTransfers = 0;
        layout_->claimAsker = 0;
    }
    ++layout_->claimTransfers;
    return true;
}

void SharedState::unclaim(pid_t pid) {
    if (layout_->claimOwner != pid || layout_->claimTransfers == 0) {
        return;  // a reset or a dead owner's successor took it meanwhile
    }
    if (--layout_->claimTransfers == 0) {
        layout_->claimOwner = 0;
        layout_->claimAsker = 0;
    }
}

bool SharedState::claimWantedElsewhere(pid_t pid) const {
    return layout_->claimOwner == pid && layout_->claimAsker != 0 && layout_->claimAsker != pid;
}

void SharedState::retire() {
    layout_->retired = 1;
    shm_unlink(name_.c_str());
}

std::vector<SharedObjectInfo> listSharedObjects() {
    std::vector<SharedObjectInfo> found;
    DIR* folder = opendir(SHARED_MEMORY_FOLDER);
    if (folder == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind(OBJECT_PREFIX, 0) != 0) {
            continue;
        }
        const std::string path = objectPath(name);
        const int descriptor = shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (descriptor < 0) {
            continue;
        }
        struct stat status {};
        SharedObjectLayout* layout = nullptr;
        if (fstat(descriptor, &status) == 0 &&
            status.st_size == static_cast<off_t>(sizeof(SharedObjectLayout))) {
            layout = mapObject(descriptor, PROT_READ);
        }
        close(descriptor);
        SharedObjectInfo info;
        info.name = path;
        if (layout != nullptr && layout->ready.load(std::memory_order_acquire) == READY) {
            const uint32_t active = layout->active.load(std::memory_order_acquire) & 1;
            info.busFile = std::string(layout->busFile, strnlen(layout->busFile, PATH_ROOM));
            info.vendor = layout->vendor;
            info.product = layout->product;
            info.serial = std::string(layout->serial, strnlen(layout->serial, SERIAL_ROOM));
            info.stateBytes = layout->size[active];
            std::error_code ignored;
            info.busFileExists = std::filesystem::exists(info.busFile, ignored);
        } else {
            info.abandoned = madeBefore(status, std::chrono::system_clock::now() - SETUP_PATIENCE);
        }
        if (layout != nullptr) {
            munmap(layout, sizeof(SharedObjectLayout));
        }
        found.push_back(std::move(info));
    }
    closedir(folder);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return found;
}

namespace {

// Retires one object found on the machine, so that processes attached to it let it go.
bool retireObject(const SharedObjectInfo& info) {
    if (info.busFile.empty()) {
        return shm_unlink(info.name.c_str()) == 0;  // never set up: nobody uses it
    }
    auto state = SharedState::open(info.name);
    if (!state) {
        return false;
    }
    SharedState::Guard guard(*state);
    state->retire();
    return true;
}

}  // namespace

std::size_t removeSharedObjects(const std::filesystem::path& busFile,
                                const std::function<bool(const SharedObjectInfo&)>& matches) {
    const std::string prefix = objectPath(objectPrefixOf(busFile));
    std::size_t removed = 0;
    for (const auto& info : listSharedObjects()) {
        if (info.name.rfind(prefix, 0) == 0 && (!matches || matches(info)) && retireObject(info)) {
            ++removed;
        }
    }
    return removed;
}

std::size_t removeStaleSharedObjects() {
    std::size_t removed = 0;
    for (const auto& info : listSharedObjects()) {
        // An object not set up yet has no bus file to look at; unless its creator died, it is
        // being made, and removing it would leave the creator writing to an object that nobody
        // else finds.
        const bool stale = info.busFile.empty() ? info.abandoned : !info.busFileExists;
        if (stale && retireObject(info)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace tarvek::transport::simulated
