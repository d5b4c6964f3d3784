// The state of a simulated instrument kept in POSIX shared memory, so that every process of one
// bus file sees one instrument: one object per instrument, named after the bus file and the
// instrument's identity, that outlives the processes.
//
// The object holds a robust, process-shared mutex and two areas for the instrument's encoded
// state. A change is written into the area not in use and committed with one store of the
// area's number, so that a process killed at any point leaves the last committed state; the
// next user of the mutex hears EOWNERDEAD, marks it consistent and goes on from there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarvek::transport::simulated {

// What one instrument may hold at once, encoded: its registers, pending event records and raw
// and loopback transfers not read yet. A bus file whose entry holds more is refused; a request
// that would make the instrument hold more fails (a write stalls, a bulk block times out).
inline constexpr std::size_t SHARED_STATE_CAPACITY = 1024 * 1024;

struct SharedObjectLayout;  // private to shared_state.cpp

class SharedState {
  public:
    // Opens the object of instrument (vendor, product, serial) of `busFile`, creating an empty
    // one (nothing committed) when there is none. Null when shared memory cannot be had.
    static std::unique_ptr<SharedState> attach(const std::filesystem::path& busFile,
                                               uint16_t vendor, uint16_t product,
                                               const std::string& serial);
    // Opens the existing object `objectName` ("/tarvek-sim-v2-..."); null when there is none.
    static std::unique_ptr<SharedState> open(const std::string& objectName);
    ~SharedState();
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    // Holds the object's mutex for the life of the guard.
    class Guard {
      public:
        explicit Guard(SharedState& state);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        SharedState& state_;
    };

    // Under a Guard: the committed state, the number of commits so far (it changes with every
    // commit, of any process), and the bus-file entry it started from: its fingerprint and the
    // version of the file it was read from (its time of change). Empty state and fingerprint 0
    // before the first commit.
    std::span<const uint8_t> committed() const;
    uint64_t generation() const;
    uint64_t fingerprint() const;
    uint64_t entryVersion() const;
    // Reset or removal took the object from the machine: attach anew.
    bool retired() const;

    // Under a Guard: makes `state` the committed state, started from the entry `fingerprint`
    // of file version `entryVersion`. False, changing nothing, when it exceeds
    // SHARED_STATE_CAPACITY.
    bool commit(std::span<const uint8_t> state, uint64_t fingerprint, uint64_t entryVersion);

    // Under a Guard: the interface claim, exclusive per process as on the Linux bus. A process
    // holds it while any of its pipe transfers runs (`claim` once per transfer, `unclaim` at
    // its end); another process's transfers wait. False when a live process other than `pid`
    // holds it; the claim of a process that died goes to the next that asks.
    bool claim(pid_t pid);
    void unclaim(pid_t pid);
    // Under a Guard: whether `pid` holds the claim and another process was refused it since:
    // a transfer of `pid` that only waits then gives way.
    bool claimWantedElsewhere(pid_t pid) const;

    // Under a Guard: takes the object off the machine; every process attached sees retired().
    void retire();

  private:
    SharedState(std::string name, SharedObjectLayout* layout);

    std::string name_;
    SharedObjectLayout* layout_;
};

// getpid() without a system call each time: claims are asked for at every pipe transfer.
pid_t thisProcess();

// One instrument object found on the machine.
struct SharedObjectInfo {
    std::string name;               // the shared-memory object
    std::filesystem::path busFile;  // the bus file it belongs to, as resolved when made
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string serial;
    std::size_t stateBytes = 0;  // the committed state's size
    bool busFileExists = false;
    // Not set up (busFile is empty), and made longer ago than a creator takes to set an object
    // up: its creator died. One not set up that is younger is being made right now.
    bool abandoned = false;
};

// Every instrument object of every bus file on this machine, in name order.
std::vector<SharedObjectInfo> listSharedObjects();

// Retires and removes the objects of `busFile`: all, or only those of the instruments for
// which `matches` holds. Returns how many were removed.
std::size_t removeSharedObjects(
    const std::filesystem::path& busFile,
    const std::function<bool(const SharedObjectInfo&)>& matches = nullptr);

// Removes the objects of bus files that no longer exist, and abandoned ones. Returns how many
// were removed.
std::size_t removeStaleSharedObjects();

}  // namespace tarvek::transport::simulated
