// Shared-memory objects of simulated instruments: creation (platform/shared_memory), the lock,
// the interface claim, commits in two areas, and the look at every object of the machine for
// the command line.
#include "simulation/shared_state.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/named_mutex.h"
#include "simulation/bus_file_identity.h"

namespace tarvek::transport::simulated {

namespace {

// The layout's version is part of the object's name and of its header: processes of another
// layout never meet ours, and one that finds another layout under our name says so.
constexpr const char* OBJECT_PREFIX = "tarvek-sim-v4-";
constexpr uint32_t LAYOUT = 0x534d0004;  // "SM", version 4
constexpr std::string_view OBJECT_FAMILY = "tarvek-sim-v";
constexpr uint32_t LAYOUT_VERSION = LAYOUT & 0xFFFF;
static_assert(platform::namesVersion(OBJECT_PREFIX, OBJECT_FAMILY, LAYOUT_VERSION),
              "the state objects' names carry the version of their layout");
constexpr std::size_t PATH_ROOM = 4096;
constexpr std::size_t SERIAL_ROOM = 512;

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

// How long a creator may take to set an object up.
constexpr auto SETUP_PATIENCE = std::chrono::seconds(1);

// Whether the object of `status` was last changed (made, or sized by its creator) longer than
// `age` ago.
bool madeBefore(const struct stat& status, std::chrono::seconds age) {
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return changed < std::chrono::system_clock::now() - age;
}

// A text field of the object, whatever it holds: never past its room.
std::string textOf(const char* field, std::size_t room) {
    return std::string(field, strnlen(field, room));
}

}  // namespace

// Where the committed state ends: its snapshot (area, size, the commit that wrote it), the
// journal behind it (bytes and commits), the state's size and the entry it started from.
struct StateRoot {
    uint32_t snapshotArea;
    uint32_t snapshotSize;
    uint32_t journalSize;
    uint32_t journalCommits;
    uint64_t snapshotGeneration;
    uint64_t stateBytes;
    uint64_t fingerprint;
    uint64_t entryVersion;
};

struct SharedObjectLayout {
    std::atomic<uint32_t> lock;  // platform::OwnerLock
    uint16_t vendor;
    uint16_t product;
    std::atomic<uint32_t> retired;
    // The interface claim: the owner's process and presence slot (written in that order, read
    // as the pair; the slot tells whether the owner lives), its running transfers, and a
    // process refused the claim since its owner took it (0: none).
    std::atomic<uint32_t> claimSlot;
    pid_t claimOwner;  // 0: nobody holds the interface claim
    uint32_t claimTransfers;
    pid_t claimAsker;
    // The root in force; the other one is where the next commit is prepared.
    std::atomic<uint32_t> active;
    StateRoot root[2];
    char busFile[PATH_ROOM];
    char serial[SERIAL_ROOM];
    uint8_t snapshot[2][SHARED_STATE_CAPACITY];
    uint8_t journal[SHARED_JOURNAL_CAPACITY];
};

namespace {

// The root in force, its fields brought within bounds: another process may have written
// anything into it.
StateRoot activeRoot(const SharedObjectLayout& layout) {
    StateRoot root = layout.root[layout.active.load(std::memory_order_acquire) & 1];
    root.snapshotArea &= 1;
    root.snapshotSize = std::min<uint32_t>(root.snapshotSize, SHARED_STATE_CAPACITY);
    root.journalSize = std::min<uint32_t>(root.journalSize, SHARED_JOURNAL_CAPACITY);
    return root;
}

// Puts `root` in force with one store.
void commitRoot(SharedObjectLayout& layout, const StateRoot& root) {
    const uint32_t next = (layout.active.load(std::memory_order_relaxed) & 1) ^ 1;
    layout.root[next] = root;
    layout.active.store(next, std::memory_order_release);
}

}  // namespace

std::unique_ptr<SharedState> SharedState::attach(const std::filesystem::path& busFile,
                                                 uint16_t vendor, uint16_t product,
                                                 const std::string& serial) {
    const std::string name = objectNameOf(busFile, vendor, product, serial);
    const std::string resolved = resolvedBusFile(busFile).string();
    std::string problem;
    auto object = platform::SharedMemoryObject::openOrCreate(
        name, LAYOUT, sizeof(SharedObjectLayout),
        platform::accessLikeFile(busFile).value_or(platform::ObjectAccess{}),
        [&](void* data) {
            // A fresh object reads as zeros: nothing committed, fingerprint 0, not retired.
            auto* layout = static_cast<SharedObjectLayout*>(data);
            layout->vendor = vendor;
            layout->product = product;
            copyText(layout->busFile, PATH_ROOM, resolved);
            copyText(layout->serial, SERIAL_ROOM, serial);
        },
        &problem);
    if (!object) {
        char instrument[32];
        std::snprintf(instrument, sizeof instrument, "%04x:%04x", vendor, product);
        platform::reportOnce("not shared " + name,
                             "tarvek: simulated instrument " + std::string(instrument) + " \"" +
                                 serial + "\" of " + resolved +
                                 " is not shared with this program (" + problem +
                                 "): what this program does to it, no other program sees");
        return nullptr;
    }
    return std::unique_ptr<SharedState>(new SharedState(std::move(object)));
}

std::unique_ptr<SharedState> SharedState::open(const std::string& objectName) {
    auto object = platform::SharedMemoryObject::openExisting(
        objectName, LAYOUT, sizeof(SharedObjectLayout), platform::SharedMemoryObject::Opening::Use);
    return object ? std::unique_ptr<SharedState>(new SharedState(std::move(object))) : nullptr;
}

SharedState::SharedState(std::unique_ptr<platform::SharedMemoryObject> object)
    : object_(std::move(object)),
      layout_(static_cast<SharedObjectLayout*>(object_->data())),
      lock_(layout_->lock, *object_) {
    // A slot just taken owns nothing: what names it was left by a process that died.
    object_->onNewSlot([this](uint32_t slot) { lock_.forgetSlot(slot); });
}

SharedState::~SharedState() {
    object_->onNewSlot({});
}

SharedState::Guard::Guard(SharedState& state, uint32_t waitMs) : state_(state) {
    // A holder that died left at most an uncommitted area behind: the state is whole.
    held_ = state_.lock_.takeWithin(waitMs) != platform::TakeOutcome::Busy;
}

SharedState::Guard::~Guard() {
    if (held_) {
        (void)state_.lock_.release();
    }
}

std::span<const uint8_t> SharedState::snapshot() const {
    const StateRoot root = activeRoot(*layout_);
    return {layout_->snapshot[root.snapshotArea], root.snapshotSize};
}

std::span<const uint8_t> SharedState::journal() const {
    return {layout_->journal, activeRoot(*layout_).journalSize};
}

uint64_t SharedState::generation() const {
    const StateRoot root = activeRoot(*layout_);
    return root.snapshotGeneration + root.journalCommits;
}

uint64_t SharedState::snapshotGeneration() const {
    return activeRoot(*layout_).snapshotGeneration;
}

std::size_t SharedState::stateBytes() const {
    return static_cast<std::size_t>(activeRoot(*layout_).stateBytes);
}

uint64_t SharedState::fingerprint() const {
    return activeRoot(*layout_).fingerprint;
}

uint64_t SharedState::entryVersion() const {
    return activeRoot(*layout_).entryVersion;
}

bool SharedState::retired() const {
    return layout_->retired.load() != 0;
}

bool SharedState::commit(std::span<const uint8_t> state, uint64_t fingerprint,
                         uint64_t entryVersion) {
    if (state.size() > SHARED_STATE_CAPACITY) {
        return false;
    }
    const StateRoot current = activeRoot(*layout_);
    StateRoot next{};
    next.snapshotArea = current.snapshotArea ^ 1;
    if (!state.empty()) {
        std::memcpy(layout_->snapshot[next.snapshotArea], state.data(), state.size());
    }
    next.snapshotSize = static_cast<uint32_t>(state.size());
    next.snapshotGeneration = current.snapshotGeneration + current.journalCommits + 1;
    next.stateBytes = state.size();
    next.fingerprint = fingerprint;
    next.entryVersion = entryVersion;
    commitRoot(*layout_, next);
    return true;
}

bool SharedState::commitChanges(std::span<const uint8_t> changes, std::size_t stateBytes) {
    StateRoot next = activeRoot(*layout_);
    if (changes.size() > SHARED_JOURNAL_CAPACITY - next.journalSize) {
        return false;
    }
    // Behind the committed journal: nothing committed lies there.
    std::memcpy(layout_->journal + next.journalSize, changes.data(), changes.size());
    next.journalSize += static_cast<uint32_t>(changes.size());
    ++next.journalCommits;
    next.stateBytes = stateBytes;
    commitRoot(*layout_, next);
    return true;
}

bool SharedState::claimOwnerAlive(pid_t owner) const {
    // The kernel's word, not the object's: a zombie's descriptors are closed, so its slot is
    // free although kill(pid, 0) still finds it.
    return owner > 0 && object_->slotHeld(layout_->claimSlot.load());
}

bool SharedState::claim(pid_t pid) {
    const pid_t owner = layout_->claimOwner;
    if (owner != 0 && owner != pid && claimOwnerAlive(owner)) {
        layout_->claimAsker = pid;
        return false;
    }
    if (owner != pid) {
        layout_->claimSlot.store(object_->presenceSlot());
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
    layout_->retired.store(1);
    shm_unlink(object_->name().c_str());
}

bool belongsTo(const SharedObjectInfo& info, const std::filesystem::path& busFile) {
    return info.name.rfind(objectPath(objectPrefixOf(busFile)), 0) == 0;
}

std::vector<SharedObjectInfo> listSharedObjects() {
    std::vector<SharedObjectInfo> found;
    for (const std::string& name : platform::listSharedMemory(OBJECT_PREFIX)) {
        SharedObjectInfo info;
        info.name = objectPath(name);
        // Read-only: a look takes no presence slot and changes nothing.
        const auto object = platform::SharedMemoryObject::openExisting(
            info.name, LAYOUT, sizeof(SharedObjectLayout),
            platform::SharedMemoryObject::Opening::Look, &info.problem);
        if (object) {
            const auto* layout = static_cast<const SharedObjectLayout*>(object->data());
            info.busFile = textOf(layout->busFile, PATH_ROOM);
            info.vendor = layout->vendor;
            info.product = layout->product;
            info.serial = textOf(layout->serial, SERIAL_ROOM);
            info.stateBytes = static_cast<std::size_t>(activeRoot(*layout).stateBytes);
            std::error_code ignored;
            info.busFileExists = std::filesystem::exists(info.busFile, ignored);
        } else {
            struct stat status {};
            info.abandoned = info.problem == platform::kNotSetUp &&
                             stat(("/dev/shm/" + name).c_str(), &status) == 0 &&
                             madeBefore(status, SETUP_PATIENCE);
        }
        found.push_back(std::move(info));
    }
    return found;
}

namespace {

// Retires one object found on the machine, so that processes attached to it let it go. A
// holder of its lock that does not let go within the lock's wait (stopped, or the object
// corrupt) does not stop a reset: the object is retired all the same.
bool retireObject(const SharedObjectInfo& info) {
    auto state = SharedState::open(info.name);
    if (!state) {
        return shm_unlink(info.name.c_str()) == 0;  // not set up or not ours to read
    }
    SharedState::Guard guard(*state);
    state->retire();
    return true;
}

// Whether a process uses the object `name` now (the kernel's answer).
bool inUse(const std::string& name) {
    const auto object = platform::SharedMemoryObject::openExisting(
        name, LAYOUT, sizeof(SharedObjectLayout), platform::SharedMemoryObject::Opening::Look);
    return object && object->usedByOthers();
}

}  // namespace

std::size_t removeSharedObjects(const std::filesystem::path& busFile,
                                const std::function<bool(const SharedObjectInfo&)>& matches) {
    std::size_t removed = 0;
    for (const auto& info : listSharedObjects()) {
        if (belongsTo(info, busFile) && (!matches || matches(info)) && retireObject(info)) {
            ++removed;
        }
    }
    return removed;
}

uint32_t sharedStateLayoutVersion() {
    return LAYOUT_VERSION;
}

std::vector<platform::VersionedObject> statesOfOtherVersions(const std::filesystem::path& busFile) {
    // The bus file's key as this version makes it: a version that made it otherwise goes
    // unnoticed, never another bus file's objects noticed as this one's.
    const std::string key = busFileKey(busFile) + "-";
    return platform::listOtherVersions(
        OBJECT_FAMILY, LAYOUT_VERSION,
        [&key](std::string_view rest) { return rest.starts_with(key); });
}

std::vector<platform::VersionedObject> mutexesOfOtherVersions(
    const std::filesystem::path& busFile) {
    const std::string prefix = namedMutexPrefix(busFile);
    return platform::namedMutexesOfOtherVersions(
        [&prefix](std::string_view name) { return name.starts_with(prefix); });
}

std::size_t removeStaleSharedObjects() {
    std::size_t removed = 0;
    for (const auto& info : listSharedObjects()) {
        // Provably orphaned only: its bus file is gone and no process has the object open. A
        // bus file renamed away and back while a program runs on it keeps its state; one that
        // nobody reads is not worth keeping. Objects that cannot be read are left to `sim
        // reset`: one being made right now reads as not set up.
        const bool orphaned =
            info.problem.empty() ? !info.busFileExists && !inUse(info.name) : info.abandoned;
        if (orphaned && retireObject(info)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace tarvek::transport::simulated
