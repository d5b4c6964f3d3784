// The state of a simulated instrument kept in POSIX shared memory, so that every process of one
// bus file sees one instrument: one object per instrument, named after the bus file and the
// instrument's identity, that outlives the processes.
//
// The object holds a lock word (platform/owner_lock.h: no pointers, its owner's life asked of
// the kernel), a snapshot of the instrument's encoded state and a journal of the changes made
// since (state_codec.h): a request appends only what it changed, so that its cost does not
// grow with what the instrument holds. Two small roots say where the committed state ends; a
// commit writes behind the committed journal (or a whole snapshot into the spare snapshot
// area, when the journal is full) and then switches roots with one store, so that a process
// killed at any point leaves the last committed state; the next user of the lock goes on from
// there.
// Every field read from the object is checked before use: a process that may open it can write
// any byte, and then gets a wrong instrument, never another process's crash or endless wait.
//
// Who may open an object: the users who may read the bus file (platform::accessLike), so that
// every user who may use the bus shares its instruments. A user who cannot open an object that
// another user made is told so on stderr once, and works on an instrument of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/owner_lock.h"
#include "platform/shared_memory.h"

namespace tarvek::transport::simulated {

// What one instrument may hold at once, encoded: its registers, pending event records and raw
// and loopback transfers not read yet. A bus file whose entry holds more is refused; a request
// that would make the instrument hold more fails (a write stalls, a bulk block times out).
inline constexpr std::size_t SHARED_STATE_CAPACITY = 1024 * 1024;
// The room for changes after a snapshot; when it is full, the next commit writes a snapshot.
inline constexpr std::size_t SHARED_JOURNAL_CAPACITY = 1024 * 1024;

struct SharedObjectLayout;  // private to shared_state.cpp

class SharedState {
  public:
    // Opens the object of instrument (vendor, product, serial) of `busFile`, creating an empty
    // one (nothing committed) when there is none, for the users who may read the bus file.
    // Null when shared memory cannot be had; the reason is on stderr once.
    static std::unique_ptr<SharedState> attach(const std::filesystem::path& busFile,
                                               uint16_t vendor, uint16_t product,
                                               const std::string& serial);
    // Opens the existing object `objectName` ("/tarvek-sim-v4-..."); null when there is none.
    static std::unique_ptr<SharedState> open(const std::string& objectName);
    ~SharedState();
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    // Holds the object's lock for the life of the guard, when it gets it within `waitMs`: a
    // holder that is stopped or a zombie is waited for no longer; one that died is noticed
    // at once. Everything "under a Guard" below needs a guard that holds().
    class Guard {
      public:
        explicit Guard(SharedState& state, uint32_t waitMs = LOCK_WAIT_MS);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool holds() const { return held_; }

      private:
        SharedState& state_;
        bool held_ = false;
    };
    // A holder keeps the lock for microseconds: one that keeps it this long is stopped.
    static constexpr uint32_t LOCK_WAIT_MS = 100;

    // Under a Guard: the committed state, as a snapshot and the changes made since; the number
    // of commits so far (it changes with every commit, of any process) and the number of the
    // commit that wrote the snapshot; the size of the state (encodeState's); and the bus-file
    // entry it started from: its fingerprint and the version of the file it was read from (its
    // time of change). Empty state and fingerprint 0 before the first commit.
    std::span<const uint8_t> snapshot() const;
    std::span<const uint8_t> journal() const;
    uint64_t generation() const;
    uint64_t snapshotGeneration() const;
    std::size_t stateBytes() const;
    uint64_t fingerprint() const;
    uint64_t entryVersion() const;
    // Reset or removal took the object from the machine: attach anew.
    bool retired() const;

    // Under a Guard: makes `state` (a snapshot) the committed state, started from the entry
    // `fingerprint` of file version `entryVersion`. False, changing nothing, when it exceeds
    // SHARED_STATE_CAPACITY.
    bool commit(std::span<const uint8_t> state, uint64_t fingerprint, uint64_t entryVersion);
    // Under a Guard: commits the changes `changes` of one request, after which the state holds
    // `stateBytes`. False, changing nothing, when the journal has no room left for them: the
    // caller commits a snapshot instead.
    bool commitChanges(std::span<const uint8_t> changes, std::size_t stateBytes);

    // Under a Guard: the interface claim, exclusive per process as on the Linux bus. A process
    // holds it while any of its pipe transfers runs (`claim` once per transfer, `unclaim` at
    // its end); another process's transfers wait. False when a live process other than `pid`
    // holds it; the claim of a process that died goes to the next that asks.
    bool claim(pid_t pid);
    void unclaim(pid_t pid);
    // Under a Guard: whether `pid` holds the claim and another process was refused it since:
    // a transfer of `pid` that only waits then gives way.
    bool claimWantedElsewhere(pid_t pid) const;

    // Takes the object off the machine; every process attached sees retired(). Best under a
    // Guard; works without one (a reset must, whoever holds the lock).
    void retire();

  private:
    SharedState(std::unique_ptr<platform::SharedMemoryObject> object);
    bool claimOwnerAlive(pid_t owner) const;

    std::unique_ptr<platform::SharedMemoryObject> object_;
    SharedObjectLayout* layout_;
    platform::OwnerLock lock_;
};

// One instrument object found on the machine.
struct SharedObjectInfo {
    std::string name;               // the shared-memory object
    std::filesystem::path busFile;  // the bus file it belongs to, as resolved when made
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string serial;
    std::size_t stateBytes = 0;  // the committed state's size
    bool busFileExists = false;
    // What is wrong with an object that cannot be read (not set up, another layout, another
    // user's that we may not open); empty when it reads well.
    std::string problem;
    // Not set up, and made longer ago than a creator takes to set an object up: its creator
    // died. One not set up that is younger is being made right now.
    bool abandoned = false;
};

// Whether `info` is an object of the bus file `busFile` (by its name: also one that cannot be
// read).
bool belongsTo(const SharedObjectInfo& info, const std::filesystem::path& busFile);

// Every instrument object of every bus file on this machine, in name order.
std::vector<SharedObjectInfo> listSharedObjects();

// Retires and removes the objects of `busFile`: all, or only those of the instruments for
// which `matches` holds. Returns how many were removed.
std::size_t removeSharedObjects(
    const std::filesystem::path& busFile,
    const std::function<bool(const SharedObjectInfo&)>& matches = nullptr);

// The version of the state objects' layout, which their names carry ("tarvek-sim-v4-...").
uint32_t sharedStateLayoutVersion();

// The objects of the bus file `busFile` that another version of Tarvek made (another layout,
// so never opened by this program): its instruments' state, and its named mutexes.
std::vector<platform::VersionedObject> statesOfOtherVersions(const std::filesystem::path& busFile);
std::vector<platform::VersionedObject> mutexesOfOtherVersions(const std::filesystem::path& busFile);

// Removes what is provably orphaned: objects of bus files that no longer exist and that no
// process has open, and abandoned ones. Returns how many were removed.
std::size_t removeStaleSharedObjects();

}  // namespace tarvek::transport::simulated
