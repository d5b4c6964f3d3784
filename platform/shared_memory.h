// POSIX shared-memory objects that processes of several users share: create-or-open with a
// ready mark, who may open them, each opener's presence kept by the kernel (which also tells
// whether an opener lives), listing and removal by prefix. The one home of these for the named
// mutexes and the simulated instruments' state.
//
// Nothing in an object is trusted: another process that may open it can write any byte. An
// object therefore holds no pointers, and whether a process that an object names still lives
// is asked of the kernel: every writable opener holds an open-file-description lock on a byte
// of its own (its presence slot), which the kernel drops when the opener's last descriptor
// closes, at the latest when the process ends. A slot that nobody holds belongs to nobody.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvek::platform {

// Who may open an object: its permission bits and its group, set with fchmod and fchown by the
// creator (never through the umask, which belongs to the host program and all its threads).
struct ObjectAccess {
    mode_t mode = 0600;
    std::optional<gid_t> group;  // the creator's own when empty

    // Every local user: what a lock needs that every program takes whoever runs it.
    static ObjectAccess everyone() { return {0666, std::nullopt}; }
};

// The access of the users who may use `file` (a device node, a bus file): the owner, the
// group when the file lets its group read it, every user when it lets every user read it.
ObjectAccess accessLike(const struct stat& file);
// Of the file `path`; nullopt when it cannot be looked at.
std::optional<ObjectAccess> accessLikeFile(const std::filesystem::path& path);

// The first bytes of every object. `layout` names what the object holds and its version:
// a program that meets another layout under its name says so instead of reading it.
struct ObjectHeader {
    std::atomic<uint32_t> ready;  // kObjectReady once set up
    uint32_t layout;
    uint64_t size;
};
inline constexpr uint32_t kObjectReady = 0x52564b54;  // "TKVR"
inline constexpr std::size_t kObjectDataOffset = 64;

// The problem that openExisting reports for an object whose creator has not marked it ready.
inline constexpr const char* kNotSetUp = "not set up";

// Presence slots of one object: at most this many writable openers at once.
inline constexpr uint32_t kPresenceSlots = 4096;
inline constexpr uint32_t kNoPresenceSlot = 0xFFFFFFFF;

class SharedMemoryObject {
  public:
    // Opens the object `name` ("/..."), or creates it with `access`, `dataSize` bytes after the
    // header and `initialise` run on them before it is marked ready. An object that is not
    // ready after a second (its creator died), of another size or of another layout is
    // reported through `problem` and made again. Null, with the reason in `problem`, when it
    // cannot be had (no right to open it, no memory, all presence slots taken).
    static std::unique_ptr<SharedMemoryObject> openOrCreate(
        const std::string& name, uint32_t layout, std::size_t dataSize, const ObjectAccess& access,
        const std::function<void(void* data)>& initialise, std::string* problem = nullptr);

    // How an existing object is opened: to look at it, or to use it (which takes a presence
    // slot, so that the others see this process among its users).
    enum class Opening { Look, Use };

    // Opens an existing, ready object without creating anything. Null, with the reason, when
    // there is none or it is not what it should be.
    static std::unique_ptr<SharedMemoryObject> openExisting(const std::string& name,
                                                            uint32_t layout, std::size_t dataSize,
                                                            Opening opening,
                                                            std::string* problem = nullptr);

    ~SharedMemoryObject();
    SharedMemoryObject(const SharedMemoryObject&) = delete;
    SharedMemoryObject& operator=(const SharedMemoryObject&) = delete;

    const std::string& name() const { return name_; }
    void* data() const { return static_cast<char*>(memory_) + kObjectDataOffset; }

    // This opener's presence slot (kNoPresenceSlot when opened read-only). After a fork the
    // child holds none of the parent's slots: it takes a slot of its own here, and `onNewSlot`
    // runs with it so that the caller can clear what the slot's previous holder left behind.
    uint32_t presenceSlot();
    // Whether an opener holds `slot` now (the kernel's answer; our own slot counts as held).
    // Slots out of range are held by nobody.
    bool slotHeld(uint32_t slot) const;

    // Whether any opener but this one holds a slot: somebody uses the object now.
    bool usedByOthers() const;

    // Runs whenever this opener takes a slot (at once when it has one).
    void onNewSlot(std::function<void(uint32_t slot)> clean);

    // Removes the object from the machine when no other opener uses it; true when removed.
    bool removeIfLastUser();
    // Keeps the mapping and the descriptors until the process ends (a thread still uses it).
    void keepUntilExit() { keep_ = true; }

    // For the fork handler: drops the descriptions shared with the parent.
    void detachAfterFork();

  private:
    SharedMemoryObject(std::string name, int fd, void* memory, std::size_t size);
    bool takePresenceSlot();

    std::string name_;
    int fd_;
    void* memory_;
    std::size_t size_;
    bool keep_ = false;
    std::atomic<uint32_t> slot_{kNoPresenceSlot};
    std::function<void(uint32_t)> clean_;
};

// Writes `line` to stderr the first time this process reports `key`: a problem with a shared
// object that a program meets at every call must not flood the host's log.
void reportOnce(const std::string& key, const std::string& line);

// The shared-memory name "/" + `prefix` + `name`, with every character of `name` but letters,
// digits, '-' and '_' replaced by '_': a device's name can never reach another folder.
std::string sharedObjectName(std::string_view prefix, std::string_view name);

// The names (without "/") of the objects of this machine that begin with `prefix`, in order.
std::vector<std::string> listSharedMemory(std::string_view prefix);

// Removes the objects that begin with `prefix` and for which `remove` holds; how many.
std::size_t removeSharedMemory(std::string_view prefix,
                               const std::function<bool(const std::string& name)>& remove = {});

// Object names carry the version of their layout after a family's name ("tarvek-sim-v3-...",
// "tarvek-mutex-v6-..."), so that programs of two layouts never open each other's objects; by
// the name, a program finds those that another version of Tarvek made.
struct VersionedObject {
    std::string name;      // without "/"
    uint32_t version = 0;  // N of "vN"
};

// Whether `prefix` is `family`, the decimal `version`, then "-": a check at compile time that
// an object prefix and its layout's version agree.
constexpr bool namesVersion(std::string_view prefix, std::string_view family, uint32_t version) {
    if (!prefix.starts_with(family) || prefix.size() < family.size() + 2 ||
        !prefix.ends_with('-')) {
        return false;
    }
    uint64_t value = 0;
    for (const char c : prefix.substr(family.size(), prefix.size() - family.size() - 1)) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value == version;
}

// The objects "FAMILY" N "-" REST of this machine whose N is not `version` and whose REST
// `wanted` accepts, in name order.
std::vector<VersionedObject> listOtherVersions(
    std::string_view family, uint32_t version,
    const std::function<bool(std::string_view rest)>& wanted);

// What a program says of an object of layout `theirs`: "made by another version of Tarvek
// (layout vM); this program uses layout vN".
std::string otherVersionNote(uint32_t theirs, uint32_t ours);

// Says once on stderr, for each of `objects` (of a layout whose version is `ours`), that
// another version made it and what follows: "tarvek: shared memory /NAME: made by ...;
// CONSEQUENCE".
void reportOtherVersions(const std::vector<VersionedObject>& objects, uint32_t ours,
                         std::string_view consequence);

}  // namespace tarvek::platform
