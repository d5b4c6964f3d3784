// Machine-wide named mutexes: robust, process-shared pthread mutexes in POSIX shared memory,
// one object per name, usable by the processes of every local user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarvek::platform {

enum class WaitOutcome {
    Gained,     // the caller owns the mutex
    Abandoned,  // the caller owns it; the previous owner ended without releasing it
    TimedOut,   // not owned
    Failed,     // not owned
};

class NamedMutex {
  public:
    // Creates the mutex `name`, or opens it when another process has it; never takes
    // ownership. Null when the shared memory cannot be had.
    static std::unique_ptr<NamedMutex> openOrCreate(const std::string& name);

    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits at most `timeoutMs` (0xFFFFFFFF: without limit). Ownership belongs to the calling
    // thread. After Abandoned the mutex is consistent again: later waits are normal.
    [[nodiscard]] WaitOutcome wait(uint32_t timeoutMs);

    // Gives up ownership held by the calling thread.
    void release();

    const std::string& name() const { return name_; }

  private:
    struct Shared;
    NamedMutex(std::string name, Shared* shared);

    std::string name_;
    Shared* shared_;
};

// The shared-memory object name that holds mutex `name`.
std::string sharedMemoryName(const std::string& name);

}  // namespace tarvek::platform
