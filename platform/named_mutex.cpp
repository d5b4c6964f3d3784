// Named mutexes as robust, process-shared pthread mutexes, each in a POSIX shared-memory
// object of its own. Robustness turns an owner that died into "abandoned" instead of a
// machine-wide hang; mode 0666 lets every local user's processes share an instrument.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

namespace tarvek::platform {

namespace {

enum : uint32_t { kUninitialised = 0, kInitialising = 1, kReady = 2 };

// How long an opener waits for the creator to finish setting the mutex up.
constexpr int kInitialisationPolls = 1000;

// A robust mutex's timed lock takes a wall-clock deadline (pthread_mutex_clocklock would take a
// monotonic one, but the thread sanitizer does not know it and then misreads every release).
timespec deadlineAfter(uint32_t timeoutMs) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    return deadline;
}

}  // namespace

struct NamedMutex::Shared {
    std::atomic<uint32_t> state;
    pthread_mutex_t mutex;
};

std::string sharedMemoryName(const std::string& name) {
    // A shared-memory name is one path component: anything but letters, digits, '-' and '_'
    // is replaced so that a device's name can never reach another folder.
    std::string result = "/tarvek-mutex-";
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        result += plain ? c : '_';
    }
    return result;
}

static bool initialiseMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return false;
    }
    bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
              pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

static bool awaitInitialisation(std::atomic<uint32_t>& state) {
    uint32_t expected = kUninitialised;
    if (state.compare_exchange_strong(expected, kInitialising)) {
        return false;  // the caller initialises
    }
    for (int poll = 0; poll < kInitialisationPolls && state.load() != kReady; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::unique_ptr<NamedMutex> NamedMutex::openOrCreate(const std::string& name) {
    const std::string path = sharedMemoryName(name);
    const mode_t previousMask = umask(0);
    const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    umask(previousMask);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    bool sized = fstat(fd, &status) == 0 && (status.st_size >= static_cast<off_t>(sizeof(Shared)) ||
                                             ftruncate(fd, sizeof(Shared)) == 0);
    void* memory = sized ? mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                         : MAP_FAILED;
    close(fd);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    auto* shared = static_cast<Shared*>(memory);
    if (!awaitInitialisation(shared->state)) {
        if (!initialiseMutex(&shared->mutex)) {
            shared->state.store(kUninitialised);
            munmap(memory, sizeof(Shared));
            return nullptr;
        }
        shared->state.store(kReady);
    }
    if (shared->state.load() != kReady) {
        munmap(memory, sizeof(Shared));
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(name, shared));
}

NamedMutex::NamedMutex(std::string name, Shared* shared)
    : name_(std::move(name)), shared_(shared) {}

NamedMutex::~NamedMutex() {
    munmap(shared_, sizeof(Shared));
}

WaitOutcome NamedMutex::wait(uint32_t timeoutMs) {
    int result = 0;
    if (timeoutMs == 0xFFFFFFFF) {
        result = pthread_mutex_lock(&shared_->mutex);
    } else {
        const timespec deadline = deadlineAfter(timeoutMs);
        result = pthread_mutex_timedlock(&shared_->mutex, &deadline);
    }
    switch (result) {
        case 0:
            return WaitOutcome::Gained;
        case EOWNERDEAD:
            // We own it now; mark it consistent so that later waits are normal again.
            pthread_mutex_consistent(&shared_->mutex);
            return WaitOutcome::Abandoned;
        case ETIMEDOUT:
            return WaitOutcome::TimedOut;
        default:
            return WaitOutcome::Failed;
    }
}

void NamedMutex::release() {
    pthread_mutex_unlock(&shared_->mutex);
}

}  // namespace tarvek::platform
