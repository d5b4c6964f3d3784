// Named mutexes as robust, process-shared pthread mutexes, each in a POSIX shared-memory
// object of its own. Robustness turns an owner that died into "abandoned" instead of a
// machine-wide hang; mode 0666 lets every local user's processes share an instrument.
//
// A pthread mutex alone is not fair: the thread that releases it can take it again before a
// sleeping waiter has woken, so one process that loops short holds (a monitor, a logger)
// starves the rest. Each object therefore also holds a queue: every waiter takes a ticket and
// a slot, and only the waiter with the oldest live ticket blocks on the mutex itself; the
// others sleep on a futex word that every change of the queue bumps. A releaser that waits
// again takes a new ticket behind them. A waiter holds a robust "presence" mutex in its slot
// while queued, so that a waiter killed in the queue shows as owner-dead and is skipped
// instead of stalling everyone behind it.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

namespace tarvek::platform {

namespace {

enum : uint32_t { kUninitialised = 0, kInitialising = 1, kReady = 2 };

// The version is part of the object's name: processes of an older layout never meet ours.
constexpr std::string_view kObjectPrefix = "tarvek-mutex-v3-";
constexpr const char* kSharedMemoryFolder = "/dev/shm";

// How long an opener waits for the creator to finish setting the mutex up.
constexpr int kInitialisationPolls = 1000;

// Waiters queued at once in order; more than that wait unordered (still correct, not fair).
constexpr std::size_t kQueueSlots = 64;

// A waiter behind others sleeps at most this long before it looks again for queued waiters
// that died: a death in the queue wakes nobody.
constexpr uint32_t kQueueRecheckMs = 20;

// How long an opener tries again while the object of its name is being removed. A removal
// takes microseconds; only a closer that ended in the middle of one, while a child forked from
// it keeps its lock, holds the name longer, and then the opener gives up instead of waiting
// for ever.
constexpr std::chrono::milliseconds kRemovalWait{1000};
constexpr std::chrono::milliseconds kRemovalRecheck{1};

using Clock = std::chrono::steady_clock;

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

bool initialiseRobustMutex(pthread_mutex_t* mutex) {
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

// The futex word is shared between processes: no FUTEX_PRIVATE_FLAG.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs) {
    timespec relative{static_cast<time_t>(timeoutMs / 1000),
                      static_cast<long>(timeoutMs % 1000) * 1'000'000L};
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, expected, &relative,
                  nullptr, 0);
}

void futexWakeAll(std::atomic<uint32_t>& word) {
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT32_MAX, nullptr,
                  nullptr, 0);
}

// A holder of an instrument's mutex mostly lets it go within microseconds, and a sleeping
// waiter of another process needs a wake-up that costs tens of them: with a core to spare, a
// waiter first looks for this long before it sleeps.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(20);

bool spareCore() {
    static const bool spare = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    return spare;
}

// True as soon as `done` holds, false after kSpinBeforeSleep (at once on one core).
template <typename Done>
bool spinUntil(Done&& done) {
    if (!spareCore()) {
        return done();
    }
    const auto end = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (;;) {
        for (int look = 0; look < 64; ++look) {
            if (done()) {
                return true;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
    }
}

// Ticket `a` came before ticket `b`; tickets wrap around.
bool earlier(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

bool processAlive(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

struct MutexSegment {
    // One queued waiter: its ticket (0: slot free) and the presence mutex it holds meanwhile.
    struct Slot {
        std::atomic<uint32_t> ticket;
        pthread_mutex_t presence;
    };

    std::atomic<uint32_t> state;
    pthread_mutex_t mutex;
    std::atomic<int32_t> ownerPid;  // process of the owner; 0 when free (for inspection)
    std::atomic<uint32_t> nextTicket;
    std::atomic<uint32_t> queueChanged;  // futex word, bumped at every change of the queue
    std::atomic<uint32_t> sleepers;      // threads asleep on it (a dead one only costs a wake)
    // Waiters in the queue now (a killed one until its slot is found dead). While it is 0 a
    // wait tries the mutex at once and skips the queue: the fair hand-over costs nothing until
    // someone waits.
    std::atomic<uint32_t> queued;
    Slot slots[kQueueSlots];

    // Wakes the sleepers; no system call while nobody sleeps, the common case of one user.
    void announceChange() {
        queueChanged.fetch_add(1);
        if (sleepers.load() != 0) {
            futexWakeAll(queueChanged);
        }
    }

    void sleepUntilChanged(uint32_t seen, uint32_t timeoutMs) {
        if (spinUntil([&] { return queueChanged.load() != seen; })) {
            return;
        }
        sleepers.fetch_add(1);
        futexWait(queueChanged, seen, timeoutMs);
        sleepers.fetch_sub(1);
    }
};

namespace {

using Shared = MutexSegment;

bool initialiseShared(Shared& shared) {
    if (!initialiseRobustMutex(&shared.mutex)) {
        return false;
    }
    for (Shared::Slot& slot : shared.slots) {
        if (!initialiseRobustMutex(&slot.presence)) {
            return false;
        }
    }
    return true;
}

bool awaitInitialisation(std::atomic<uint32_t>& state) {
    uint32_t expected = kUninitialised;
    if (state.compare_exchange_strong(expected, kInitialising)) {
        return false;  // the caller initialises
    }
    for (int poll = 0; poll < kInitialisationPolls && state.load() != kReady; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Takes a ticket and a slot in the queue; null when every slot is taken.
Shared::Slot* joinQueue(Shared& shared, uint32_t& ticket) {
    shared.queued.fetch_add(1);
    do {
        ticket = shared.nextTicket.fetch_add(1) + 1;
    } while (ticket == 0);
    for (Shared::Slot& slot : shared.slots) {
        uint32_t free = 0;
        if (slot.ticket.compare_exchange_strong(free, ticket)) {
            // EOWNERDEAD: an earlier waiter died here and nobody cleaned up after it yet.
            if (pthread_mutex_lock(&slot.presence) == EOWNERDEAD) {
                pthread_mutex_consistent(&slot.presence);
            }
            return &slot;
        }
    }
    return nullptr;
}

void leaveQueue(Shared& shared, Shared::Slot* slot) {
    shared.queued.fetch_sub(1);
    if (slot == nullptr) {
        return;
    }
    slot->ticket.store(0);
    pthread_mutex_unlock(&slot->presence);
    shared.announceChange();
}

// Whether the waiter queued in `slot` under `ticket` is still there. A slot whose presence
// mutex turns out owner-dead held a waiter that was killed: it is freed here.
bool waiterAlive(Shared& shared, Shared::Slot& slot, uint32_t ticket) {
    switch (pthread_mutex_trylock(&slot.presence)) {
        case EBUSY:
            return true;
        case EOWNERDEAD: {
            pthread_mutex_consistent(&slot.presence);
            uint32_t expected = ticket;
            if (slot.ticket.compare_exchange_strong(expected, 0)) {
                shared.queued.fetch_sub(1);  // the count the dead waiter could not take back
            }
            pthread_mutex_unlock(&slot.presence);
            shared.announceChange();
            return false;
        }
        case 0:
            // The waiter is just arriving (ticket set, presence not yet locked) or leaving.
            pthread_mutex_unlock(&slot.presence);
            return true;
        default:
            return false;
    }
}

// True when no live waiter holds a ticket older than `ticket`.
bool firstInQueue(Shared& shared, const Shared::Slot* own, uint32_t ticket) {
    for (Shared::Slot& slot : shared.slots) {
        const uint32_t other = slot.ticket.load();
        if (&slot == own || other == 0 || !earlier(other, ticket)) {
            continue;
        }
        if (waiterAlive(shared, slot, other)) {
            return false;
        }
    }
    return true;
}

uint32_t remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

// The thread sanitizer sees a timed lock that returns EOWNERDEAD as not taken (unlike a plain
// or a try lock) and would report our later release: tell it.
void noteOwnedAfterOwnerDied([[maybe_unused]] pthread_mutex_t* mutex) {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock, 0);
#endif
}

WaitOutcome lockMutex(pthread_mutex_t* mutex, bool unlimited, uint32_t timeoutMs) {
    // A try first: the common case of a free mutex, and an owner that died before we came;
    // then tries for a short while, before the wait that sleeps.
    int result = pthread_mutex_trylock(mutex);
    if (result == EBUSY) {
        (void)spinUntil([&] { return (result = pthread_mutex_trylock(mutex)) != EBUSY; });
    }
    if (result == EBUSY) {
        if (unlimited) {
            result = pthread_mutex_lock(mutex);
        } else {
            const timespec deadline = deadlineAfter(timeoutMs);
            result = pthread_mutex_timedlock(mutex, &deadline);
            if (result == EOWNERDEAD) {
                noteOwnedAfterOwnerDied(mutex);
            }
        }
    }
    switch (result) {
        case 0:
            return WaitOutcome::Gained;
        case EOWNERDEAD:
            // We own it now; mark it consistent so that later waits are normal again.
            pthread_mutex_consistent(mutex);
            return WaitOutcome::Abandoned;
        case ETIMEDOUT:
            return WaitOutcome::TimedOut;
        default:
            return WaitOutcome::Failed;
    }
}

// The object's file stays linked under its name; false when someone removed it since we
// opened it (we would hold a mutex that nobody else can find).
bool stillLinked(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    const std::string file = std::string(kSharedMemoryFolder) + path;
    return fstat(fd, &opened) == 0 && stat(file.c_str(), &named) == 0 &&
           opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

// Opens the object `path`, creating it when missing, with a shared lock that keeps the last
// closer from removing it under us. -1 when it cannot be had.
int openLockedObject(const std::string& path) {
    const Clock::time_point deadline = Clock::now() + kRemovalWait;
    for (;;) {
        const mode_t previousMask = umask(0);
        const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        umask(previousMask);
        if (fd < 0) {
            return -1;
        }
        // The closer removes the object only under an exclusive lock, and we take ours before
        // we look: either it is gone (open again, a new one) or it stays while we hold this.
        // Never a blocking lock: the closer's exclusive lock belongs to its open file
        // description, which a child forked from the closer shares and keeps after the closer
        // has closed its own descriptor. An opener in that child would wait for ever on its
        // own lock; here it opens the name again, and finds a new object once the closer has
        // removed the old one.
        const bool locked = flock(fd, LOCK_SH | LOCK_NB) == 0;
        const bool beingRemoved = !locked && errno == EWOULDBLOCK;
        if (locked && stillLinked(fd, path)) {
            return fd;
        }
        close(fd);
        if ((!locked && !beingRemoved) || Clock::now() >= deadline) {
            return -1;
        }
        if (beingRemoved) {
            std::this_thread::sleep_for(kRemovalRecheck);
        }
    }
}

}  // namespace

std::string sharedMemoryName(const std::string& name) {
    // A shared-memory name is one path component: anything but letters, digits, '-' and '_'
    // is replaced so that a device's name can never reach another folder.
    std::string result = "/" + std::string(kObjectPrefix);
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        result += plain ? c : '_';
    }
    return result;
}

std::unique_ptr<NamedMutex> NamedMutex::openOrCreate(const std::string& name) {
    const std::string path = sharedMemoryName(name);
    const int fd = openLockedObject(path);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    const bool sized =
        fstat(fd, &status) == 0 && (status.st_size == static_cast<off_t>(sizeof(Shared)) ||
                                    (status.st_size == 0 && ftruncate(fd, sizeof(Shared)) == 0));
    void* memory = sized ? mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                         : MAP_FAILED;
    if (memory == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* shared = static_cast<Shared*>(memory);
    if (!awaitInitialisation(shared->state)) {
        if (!initialiseShared(*shared)) {
            shared->state.store(kUninitialised);
            munmap(memory, sizeof(Shared));
            close(fd);
            return nullptr;
        }
        shared->state.store(kReady);
    }
    if (shared->state.load() != kReady) {
        munmap(memory, sizeof(Shared));
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(name, shared, fd));
}

NamedMutex::NamedMutex(std::string name, MutexSegment* shared, int fd)
    : name_(std::move(name)), shared_(shared), fd_(fd) {}

NamedMutex::~NamedMutex() {
    // A thread of this process still holds it or waits in its queue (the process is ending
    // while another of its threads is inside the library): the mapping must stay, or the
    // kernel could not mark the mutex owner-dead when that thread dies, and every process of
    // the machine would find it held for ever. The object and its descriptor go with the
    // process.
    if (users_.load() != 0) {
        return;
    }
    // An owner that died holding it must still be reported to the next opener: keep it then.
    const bool abandoned = shared_->ownerPid.load() != 0;
    munmap(shared_, sizeof(Shared));
    // Only the last user anywhere gets the exclusive lock; openers try again until it is done
    // and then find the name gone, so nobody ends up alone with a removed object.
    const std::string path = sharedMemoryName(name_);
    if (!abandoned && flock(fd_, LOCK_EX | LOCK_NB) == 0 && stillLinked(fd_, path)) {
        shm_unlink(path.c_str());
    }
    close(fd_);
}

WaitOutcome NamedMutex::wait(uint32_t timeoutMs) {
    users_.fetch_add(1);
    const WaitOutcome outcome = waitInOrder(timeoutMs);
    if (outcome == WaitOutcome::Gained || outcome == WaitOutcome::Abandoned) {
        shared_->ownerPid.store(getpid());
    } else {
        users_.fetch_sub(1);
    }
    return outcome;
}

WaitOutcome NamedMutex::waitInOrder(uint32_t timeoutMs) {
    if (shared_->queued.load() == 0) {
        switch (pthread_mutex_trylock(&shared_->mutex)) {
            case 0:
                return WaitOutcome::Gained;
            case EOWNERDEAD:
                pthread_mutex_consistent(&shared_->mutex);
                return WaitOutcome::Abandoned;
            default:
                break;  // held: queue up behind the holder
        }
    }
    const bool unlimited = timeoutMs == 0xFFFFFFFF;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t ticket = 0;
    Shared::Slot* slot = joinQueue(*shared_, ticket);
    WaitOutcome outcome = WaitOutcome::TimedOut;
    for (;;) {
        const uint32_t seen = shared_->queueChanged.load();
        const uint32_t left = unlimited ? 0xFFFFFFFF : remainingMs(deadline);
        if (slot == nullptr || firstInQueue(*shared_, slot, ticket)) {
            outcome = lockMutex(&shared_->mutex, unlimited, left);
            break;
        }
        if (left == 0) {
            break;
        }
        shared_->sleepUntilChanged(seen, std::min(left, kQueueRecheckMs));
    }
    leaveQueue(*shared_, slot);
    return outcome;
}

void NamedMutex::release() {
    shared_->ownerPid.store(0);
    pthread_mutex_unlock(&shared_->mutex);
    users_.fetch_sub(1);
}

bool NamedMutex::othersWaiting() const {
    return shared_->queued.load() != 0;
}

bool NamedMutex::held() const {
    // An owner that died holding it is no owner: the next waiter gets it at once.
    const pid_t owner = shared_->ownerPid.load();
    return owner != 0 && processAlive(owner);
}

uint32_t NamedMutex::rings() const {
    return shared_->queueChanged.load();
}

void NamedMutex::ring() {
    shared_->announceChange();
}

void NamedMutex::awaitRing(uint32_t seen, uint32_t timeoutMs) {
    shared_->sleepUntilChanged(seen, timeoutMs);
}

std::vector<NamedMutexState> inspectNamedMutexes(std::string_view prefix) {
    std::vector<NamedMutexState> states;
    const std::string objectPrefix = sharedMemoryName(std::string(prefix)).substr(1);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kSharedMemoryFolder, error)) {
        const std::string file = entry.path().filename().string();
        if (!file.starts_with(objectPrefix)) {
            continue;
        }
        // Read-only and without O_CREAT: a look never makes or changes an object.
        const int fd = shm_open(("/" + file).c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        struct stat status {};
        void* memory =
            fstat(fd, &status) == 0 && status.st_size == static_cast<off_t>(sizeof(Shared))
                ? mmap(nullptr, sizeof(Shared), PROT_READ, MAP_SHARED, fd, 0)
                : MAP_FAILED;
        close(fd);
        if (memory == MAP_FAILED) {
            continue;
        }
        const auto* shared = static_cast<const Shared*>(memory);
        NamedMutexState state;
        state.name = file.substr(kObjectPrefix.size());
        state.holderPid = shared->ownerPid.load();
        if (state.holderPid != 0) {
            state.condition = processAlive(state.holderPid) ? NamedMutexCondition::Held
                                                            : NamedMutexCondition::Abandoned;
        }
        state.waiters = static_cast<uint32_t>(
            std::count_if(std::begin(shared->slots), std::end(shared->slots),
                          [](const Shared::Slot& slot) { return slot.ticket.load() != 0; }));
        munmap(memory, sizeof(Shared));
        states.push_back(std::move(state));
    }
    std::sort(states.begin(), states.end(),
              [](const NamedMutexState& a, const NamedMutexState& b) { return a.name < b.name; });
    return states;
}

}  // namespace tarvek::platform
