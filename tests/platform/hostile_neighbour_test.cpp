// What another program can do to a named mutex, carelessly or on purpose: write any byte of
// its object, truncate it, be stopped, be a zombie, fork, die at any step of the queue. The
// faults: a robust mutex kept its owner's robust-list links in the object, so a writer made
// the owner store where it chose (SIGSEGV in the unlock); a truncated object and a waiter
// killed between its ticket and its presence jammed the instrument for everyone; creating an
// object changed the host's umask. Each test uses names of its own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/mutex_segment.h"
#include "platform/named_mutex.h"
#include "platform/shared_memory.h"
#include "tests/test_names.h"

namespace tarvek::platform {
namespace {

// A uid and gid that no account on a test machine uses.
constexpr uid_t kStranger = 47113;

std::string uniqueName(const char* test) {
    return std::string("hostile-") + test + "-" + std::to_string(getpid());
}

// A child that a test stops, kills or leaves to init may still have an object open when the
// test's own handle closes, so that the last closer's removal does not happen: the objects of
// this program, whose pid their names carry, go when it ends.
class RemoveThisProgramsObjects : public ::testing::Environment {
  public:
    void TearDown() override {
        const std::string pid = "-" + std::to_string(getpid());
        removeSharedMemory(sharedMemoryName("hostile-").substr(1), [&](const std::string& name) {
            return name.ends_with(pid) || name.find(pid + "-") != std::string::npos;
        });
    }
};
const ::testing::Environment* const kRemoveThisProgramsObjects =
    ::testing::AddGlobalTestEnvironment(new RemoveThisProgramsObjects);

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The whole object of `name` mapped writable, as a neighbour who may open it sees it.
struct RawObject {
    explicit RawObject(const std::string& name) {
        fd = shm_open(sharedMemoryName(name).c_str(), O_RDWR, 0);
        struct stat status {};
        if (fd >= 0 && fstat(fd, &status) == 0) {
            size = static_cast<std::size_t>(status.st_size);
            void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            memory = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
        }
    }
    ~RawObject() {
        if (memory != nullptr) {
            munmap(memory, size);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    MutexSegment& segment() { return *reinterpret_cast<MutexSegment*>(memory + kObjectDataOffset); }
    int fd = -1;
    std::size_t size = 0;
    unsigned char* memory = nullptr;
};

// Runs `body` in a child and returns its wait status: a crash shows as a signal.
template <typename Body>
int inChild(Body&& body) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// What the neighbour writes: noise, all ones, zeros, or a pattern over everything but the lock
// word (so that the holder still owns it when it releases: where a robust mutex kept the
// links of its owner's list, the owner then stored at the neighbour's address).
enum class Garbage { Random, AllOnes, Zeros, AllButTheLockWord };

struct OverwriteCase {
    const char* name;
    Garbage garbage;
};

using tarvek::testing::PrintTo;

class Overwrite : public ::testing::TestWithParam<OverwriteCase> {};

// A holder whose object a neighbour overwrites releases without a fault, and the next waiter
// gets the mutex within its time-out.
TEST_P(Overwrite, NeighbourWritingEveryByteNeitherCrashesTheHolderNorJamsTheMutex) {
    const std::string name = uniqueName(GetParam().name);
    const Garbage garbage = GetParam().garbage;
    int held[2]{};
    int go[2]{};
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        alarm(20);
        auto mutex = NamedMutex::openOrCreate(name);
        char byte = mutex && mutex->wait(1000) == WaitOutcome::Gained ? 'y' : 'n';
        (void)!write(held[1], &byte, 1);
        (void)!read(go[0], &byte, 1);
        mutex->release();
        _exit(mutex->wait(1000) == WaitOutcome::TimedOut ? 3 : 0);
    }
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    {
        RawObject raw(name);
        ASSERT_NE(raw.memory, nullptr);
        std::mt19937 random(4711);
        const std::size_t first =
            kObjectDataOffset +
            (garbage == Garbage::AllButTheLockWord ? sizeof(std::atomic<uint32_t>) : 0);
        for (std::size_t i = first; i < raw.size; ++i) {
            raw.memory[i] = garbage == Garbage::Random    ? static_cast<unsigned char>(random())
                            : garbage == Garbage::AllOnes ? 0xFF
                            : garbage == Garbage::Zeros   ? 0
                                                          : 0x41;
        }
    }
    (void)!write(go[1], "g", 1);
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the holder died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    const auto start = Clock::now();
    const WaitOutcome outcome = mutex->wait(2000);
    EXPECT_TRUE(outcome == WaitOutcome::Gained || outcome == WaitOutcome::Abandoned);
    EXPECT_LT(msSince(start), 500);
    if (outcome != WaitOutcome::TimedOut) {
        mutex->release();
    }
}

INSTANTIATE_TEST_SUITE_P(NamedMutex, Overwrite,
                         ::testing::Values(OverwriteCase{"Random", Garbage::Random},
                                           OverwriteCase{"AllOnes", Garbage::AllOnes},
                                           OverwriteCase{"Zeros", Garbage::Zeros},
                                           OverwriteCase{"AllButTheLockWord",
                                                         Garbage::AllButTheLockWord}),
                         tarvek::testing::RowName());

// A user who may not use the instrument can neither open its mutex nor truncate it.
TEST(NamedMutex, UserOutsideTheObjectsAccessCanNeitherOpenNorTruncateIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    const std::string name = uniqueName("outsider");
    auto mutex = NamedMutex::openOrCreate(name, ObjectAccess{0660, 0});
    ASSERT_TRUE(mutex);
    ASSERT_EQ(mutex->wait(1000), WaitOutcome::Gained);
    const std::string object = sharedMemoryName(name);
    const int status = inChild([&] {
        if (setgroups(0, nullptr) != 0 || setgid(kStranger) != 0 || setuid(kStranger) != 0) {
            return 2;
        }
        if (NamedMutex::openOrCreate(name) != nullptr) {
            return 3;
        }
        if (truncate(("/dev/shm" + object).c_str(), 1) == 0 || errno != EACCES) {
            return 4;
        }
        return shm_open(object.c_str(), O_RDONLY, 0) < 0 ? 0 : 5;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    mutex->release();
}

// A member of the object's group shares it, as the users of one instrument do.
TEST(NamedMutex, MemberOfTheObjectsGroupSharesIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    const std::string name = uniqueName("member");
    auto mutex = NamedMutex::openOrCreate(name, ObjectAccess{0660, kStranger});
    ASSERT_TRUE(mutex);
    struct stat status {};
    ASSERT_EQ(stat(("/dev/shm" + sharedMemoryName(name)).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0660u);
    EXPECT_EQ(status.st_gid, kStranger);
    ASSERT_EQ(mutex->wait(1000), WaitOutcome::Gained);
    const int result = inChild([&] {
        if (setgroups(0, nullptr) != 0 || setgid(kStranger) != 0 || setuid(kStranger + 1) != 0) {
            return 2;
        }
        auto shared = NamedMutex::openOrCreate(name);
        return !shared ? 3 : shared->wait(20) == WaitOutcome::TimedOut ? 0 : 4;
    });
    mutex->release();
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0);
}

// The umask belongs to the host program: creating an object never changes it, and the object
// gets the mode asked for whatever the umask.
TEST(NamedMutex, CreationLeavesTheUmaskAloneAndSetsTheModeAskedFor) {
    const mode_t before = umask(077);
    std::atomic<bool> done{false};
    std::atomic<int> changed{0};
    std::thread watcher([&] {
        while (!done) {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("Umask:", 0) == 0 && line.find("0077") == std::string::npos) {
                    ++changed;
                }
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        const std::string name = uniqueName("umask") + "-" + std::to_string(round);
        auto mutex = NamedMutex::openOrCreate(name, ObjectAccess::everyone());
        ASSERT_TRUE(mutex);
        if (round == 0) {
            struct stat status {};
            ASSERT_EQ(stat(("/dev/shm" + sharedMemoryName(name)).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0666u);
        }
    }
    done = true;
    watcher.join();
    umask(before);
    EXPECT_EQ(changed.load(), 0) << "another thread saw the umask changed";
}

// A truncated or foreign object is made again, and the inspection calls it corrupt before.
TEST(NamedMutex, TruncatedObjectIsReportedAsCorruptAndMadeAgain) {
    const std::string name = uniqueName("truncated");
    const std::string file = "/dev/shm" + sharedMemoryName(name);
    {
        auto mutex = NamedMutex::openOrCreate(name);
        ASSERT_TRUE(mutex);
        ASSERT_EQ(truncate(file.c_str(), 1), 0);
        bool corrupt = false;
        for (const auto& state : inspectNamedMutexes(name)) {
            corrupt = corrupt || state.condition == NamedMutexCondition::Corrupt;
        }
        EXPECT_TRUE(corrupt) << "doctor would call a truncated lock free";
    }
    auto again = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->wait(1000), WaitOutcome::Gained);
    again->release();
    // A damaged header is no object being made: made again at once, not after a second.
    {
        RawObject raw(name);
        ASSERT_NE(raw.memory, nullptr);
        std::memcpy(raw.memory, "garbage!", 8);
    }
    const auto start = Clock::now();
    auto rebuilt = NamedMutex::openOrCreate(name);
    EXPECT_LT(msSince(start), 500);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->wait(1000), WaitOutcome::Gained);
    rebuilt->release();
}

// Holders that do not release: stopped, a zombie, a lock word naming nobody. Waiters end
// within their time-outs; a dead holder is found at once.
enum class HolderFate { Stopped, Zombie, GarbageWord };

struct HolderCase {
    const char* name;
    HolderFate fate;
    WaitOutcome expected;
};

class BoundedWait : public ::testing::TestWithParam<HolderCase> {};

TEST_P(BoundedWait, WaiterEndsWithinItsTimeOut) {
    const HolderCase& row = GetParam();
    const std::string name = uniqueName(row.name);
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    int held[2]{};
    ASSERT_EQ(pipe(held), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        auto own = NamedMutex::openOrCreate(name);
        char byte = own && own->wait(1000) == WaitOutcome::Gained ? 'y' : 'n';
        (void)!write(held[1], &byte, 1);
        if (row.fate == HolderFate::Zombie) {
            _exit(0);
        }
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    if (row.fate == HolderFate::Stopped) {
        kill(holder, SIGSTOP);
    } else if (row.fate == HolderFate::GarbageWord) {
        RawObject raw(name);
        ASSERT_NE(raw.memory, nullptr);
        raw.segment().word.store(0x7fff1fff);  // a slot that no opener can hold
    } else {
        // Not reaped: a zombie, whose descriptors the kernel has closed.
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(holder), &info, WEXITED | WNOWAIT), 0);
    }
    const auto start = Clock::now();
    const WaitOutcome outcome = mutex->wait(300);
    const long took = msSince(start);
    EXPECT_EQ(outcome, row.expected);
    EXPECT_LT(took, 600);
    if (outcome == WaitOutcome::Gained || outcome == WaitOutcome::Abandoned) {
        mutex->release();
    }
    kill(holder, SIGKILL);
    if (row.fate == HolderFate::Stopped) {
        kill(holder, SIGCONT);
    }
    waitpid(holder, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(
    NamedMutex, BoundedWait,
    ::testing::Values(HolderCase{"Stopped", HolderFate::Stopped, WaitOutcome::TimedOut},
                      HolderCase{"Zombie", HolderFate::Zombie, WaitOutcome::Abandoned},
                      HolderCase{"GarbageWord", HolderFate::GarbageWord, WaitOutcome::Abandoned}),
    tarvek::testing::RowName());

// A holder that forked a child and then died: the child shares the holder's descriptors, but
// not its presence, so the mutex reads as abandoned while the child lives.
TEST(NamedMutex, HolderKilledWhileItsForkedChildLivesIsAbandoned) {
    const std::string name = uniqueName("forked");
    int ready[2]{};
    ASSERT_EQ(pipe(ready), 0);
    pid_t grandchild = 0;
    const pid_t holder = fork();
    if (holder == 0) {
        auto own = NamedMutex::openOrCreate(name);
        if (!own || own->wait(1000) != WaitOutcome::Gained) {
            _exit(1);
        }
        const pid_t child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        (void)!write(ready[1], &child, sizeof child);
        pause();
        _exit(0);
    }
    ASSERT_EQ(read(ready[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->wait(500), WaitOutcome::Abandoned);
    mutex->release();
    kill(grandchild, SIGKILL);
}

// A waiter killed at each step of joining the queue, shown by the state it leaves: a ticket
// without an entry, an entry, the hint of an entry, a sleeper count. Every later wait goes on
// at once, and nobody counts the dead waiter as waiting.
enum class Step { Ticket, Entry, Hint, Asleep };

struct KilledCase {
    const char* name;
    Step step;
};

class KilledWaiter : public ::testing::TestWithParam<KilledCase> {};

TEST_P(KilledWaiter, NeverJamsTheQueue) {
    const std::string name = uniqueName(GetParam().name);
    const Step step = GetParam().step;
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    int done[2]{};
    ASSERT_EQ(pipe(done), 0);
    const pid_t waiter = fork();
    if (waiter == 0) {
        // The waiter's own opening takes a presence slot, as a real waiter's does.
        auto own = SharedMemoryObject::openExisting(sharedMemoryName(name), kMutexLayout,
                                                    sizeof(MutexSegment),
                                                    SharedMemoryObject::Opening::Use);
        if (!own) {
            _exit(1);
        }
        FairQueueShared& queue = static_cast<MutexSegment*>(own->data())->queue;
        const uint32_t ticket = queue.nextTicket.fetch_add(1) + 1;
        if (step >= Step::Entry) {
            queue.entries[5].store((static_cast<uint64_t>(ticket) << 32) |
                                   (own->presenceSlot() + 1));
        }
        if (step >= Step::Hint) {
            queue.occupied.fetch_or(uint64_t{1} << 5);
        }
        if (step >= Step::Asleep) {
            queue.sleepers.fetch_add(1);
            queue.releaseSleepers.fetch_add(1);
        }
        (void)!write(done[1], "d", 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(done[0], &byte, 1), 1);
    kill(waiter, SIGKILL);
    waitpid(waiter, nullptr, 0);
    // A holder in this process makes the next wait queue up behind the dead waiter.
    auto other = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->wait(1000), WaitOutcome::Gained);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        other->release();
    });
    const auto start = Clock::now();
    const WaitOutcome outcome = mutex->wait(1000);
    const long took = msSince(start);
    releaser.join();
    EXPECT_EQ(outcome, WaitOutcome::Gained);
    EXPECT_LT(took, 300) << "the dead waiter's turn was waited for";
    EXPECT_FALSE(mutex->othersWaiting());
    for (const auto& state : inspectNamedMutexes(name)) {
        EXPECT_EQ(state.waiters, 0u);
    }
    if (outcome == WaitOutcome::Gained) {
        mutex->release();
    }
}

INSTANTIATE_TEST_SUITE_P(NamedMutex, KilledWaiter,
                         ::testing::Values(KilledCase{"AfterItsTicket", Step::Ticket},
                                           KilledCase{"AfterItsEntry", Step::Entry},
                                           KilledCase{"AfterItsHint", Step::Hint},
                                           KilledCase{"AsleepInTheQueue", Step::Asleep}),
                         tarvek::testing::RowName());

}  // namespace
}  // namespace tarvek::platform
