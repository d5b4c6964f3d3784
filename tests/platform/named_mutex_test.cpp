// Named mutexes across processes: a holder makes others time out, a release lets them in, a
// holder killed with SIGKILL shows as abandoned exactly once, and another user's process can
// share the mutex. Also the queue: a releaser that waits again comes after those already
// waiting, a waiter killed in the queue stalls nobody, turns of slow holds go in batches of
// several to each process; the inspection tells free, held and abandoned apart without taking
// anything; the object goes with its last user, never under an opener, and an opener never
// waits for ever on a removal that a forked child shares. Each test uses a name of its own so
// that runs never meet.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_names.h"

namespace tarvek::platform {
namespace {

std::string uniqueName(const char* test) {
    return std::string("test-") + test + "-" + std::to_string(getpid());
}

// A child process that takes the mutex, reports through a pipe, then waits for a byte on a
// second pipe before it releases (or is killed).
class Holder {
  public:
    explicit Holder(const std::string& name) {
        EXPECT_EQ(pipe(ready_), 0);
        EXPECT_EQ(pipe(go_), 0);
        pid_ = fork();
        if (pid_ == 0) {
            auto mutex = NamedMutex::openOrCreate(name);
            const bool gained = mutex && mutex->wait(5000) == WaitOutcome::Gained;
            char byte = gained ? 'y' : 'n';
            (void)!write(ready_[1], &byte, 1);
            (void)!read(go_[0], &byte, 1);
            mutex->release();
            _exit(0);
        }
        char byte = 0;
        EXPECT_EQ(read(ready_[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y');
    }
    void release() {
        char byte = 'r';
        (void)!write(go_[1], &byte, 1);
        waitpid(pid_, nullptr, 0);
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    int ready_[2]{};
    int go_[2]{};
    pid_t pid_ = -1;
};

// The next user of a mutex whose owner died hears it once; the wait after is normal.
void expectAbandonedOnceThenNormal(const std::string& name) {
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->wait(1000), WaitOutcome::Abandoned);
    mutex->release();
    EXPECT_EQ(mutex->wait(1000), WaitOutcome::Gained);
    mutex->release();
}

TEST(NamedMutex, OtherProcessHoldingItMakesTheWaitTimeOutThenReleaseLetsUsIn) {
    const std::string name = uniqueName("timeout");
    Holder holder(name);
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->wait(50), WaitOutcome::TimedOut);
    holder.release();
    EXPECT_EQ(mutex->wait(1000), WaitOutcome::Gained);
    mutex->release();
}

TEST(NamedMutex, HolderKilledWithSigkillIsReportedAbandonedOnceThenNormal) {
    const std::string name = uniqueName("abandoned");
    Holder holder(name);
    holder.kill();
    expectAbandonedOnceThenNormal(name);
}

// A process that ends while another of its threads holds the mutex (a program returning from
// main during a bus scan) destroys the object at exit: had it unmapped the mutex, the kernel
// could not mark it owner-dead and it would stay held for every process of the machine.
TEST(NamedMutex, ObjectDestroyedWhileItsThreadHoldsItEndsOwnerDeadAtExit) {
    const std::string name = uniqueName("exit-held");
    int ready[2]{};
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        auto mutex = NamedMutex::openOrCreate(name);
        std::atomic<int> held{0};
        std::thread holder([&] {
            held = mutex && mutex->wait(1000) == WaitOutcome::Gained ? 1 : -1;
            pause();
        });
        holder.detach();
        while (held == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        mutex.reset();
        char byte = held == 1 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        std::exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    waitpid(child, nullptr, 0);
    expectAbandonedOnceThenNormal(name);
}

// With nobody waiting a wait is one try; once someone waits, the hand-over is fair again.
TEST(NamedMutex, OthersWaitingIsSeenOnlyWhileSomeoneIsQueued) {
    const std::string name = uniqueName("others-waiting");
    auto mutex = NamedMutex::openOrCreate(name);
    auto other = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex && other);
    ASSERT_EQ(mutex->wait(1000), WaitOutcome::Gained);
    EXPECT_FALSE(mutex->othersWaiting());
    std::atomic<bool> gained{false};
    std::thread waiter([&] {
        gained = other->wait(5000) == WaitOutcome::Gained;
        other->release();
    });
    while (!mutex->othersWaiting()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    mutex->release();
    waiter.join();
    EXPECT_TRUE(gained);
    EXPECT_FALSE(mutex->othersWaiting());
}

TEST(NamedMutex, TwoObjectsOfOneNameInOneProcessExcludeEachOtherAcrossThreads) {
    const std::string name = uniqueName("threads");
    auto first = NamedMutex::openOrCreate(name);
    auto second = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->wait(1000), WaitOutcome::Gained);
    WaitOutcome seen = WaitOutcome::Gained;
    std::thread other([&] { seen = second->wait(30); });
    other.join();
    EXPECT_EQ(seen, WaitOutcome::TimedOut);
    first->release();
}

TEST(NamedMutex, ProcessOfAnotherUserCanShareIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    const std::string name = uniqueName("users");
    auto mutex = NamedMutex::openOrCreate(name, ObjectAccess::everyone());
    ASSERT_TRUE(mutex);
    ASSERT_EQ(mutex->wait(1000), WaitOutcome::Gained);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        auto shared = NamedMutex::openOrCreate(name, ObjectAccess::everyone());
        if (!shared) {
            _exit(3);
        }
        _exit(shared->wait(20) == WaitOutcome::TimedOut ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    mutex->release();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::optional<NamedMutexState> stateOf(const std::string& name) {
    for (NamedMutexState& state : inspectNamedMutexes(name)) {
        if (state.name == name) {
            return state;
        }
    }
    return std::nullopt;
}

// Polls the inspection until `name` has `waiters` queued; bounded.
bool waitersReach(const std::string& name, uint32_t waiters) {
    for (int i = 0; i < 2000; ++i) {
        const auto state = stateOf(name);
        if (state && state->waiters >= waiters) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool objectExists(const std::string& name) {
    return std::filesystem::exists("/dev/shm" + sharedMemoryName(name));
}

// A child process that queues for the mutex and, once it has it, holds it until killed.
pid_t startWaiter(const std::string& name) {
    const pid_t child = fork();
    if (child == 0) {
        auto mutex = NamedMutex::openOrCreate(name);
        const WaitOutcome outcome = mutex ? mutex->wait(10000) : WaitOutcome::Failed;
        pause();
        _exit(outcome == WaitOutcome::Gained ? 0 : 1);
    }
    return child;
}

// The fault: a thread that releases and at once waits again takes the mutex back before the
// waiter of another process wakes, for ever if it loops.
TEST(NamedMutex, ReleaserThatWaitsAgainComesAfterTheWaiter) {
    const std::string name = uniqueName("handover");
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    ASSERT_EQ(mutex->wait(1000), WaitOutcome::Gained);
    const pid_t waiter = startWaiter(name);
    ASSERT_TRUE(waitersReach(name, 1));
    mutex->release();
    // The waiter now holds it until killed: our wait must time out, not win the race.
    EXPECT_EQ(mutex->wait(300), WaitOutcome::TimedOut);
    const auto held = stateOf(name);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->condition, NamedMutexCondition::Held);
    EXPECT_EQ(held->holderPid, waiter);
    kill(waiter, SIGKILL);
    waitpid(waiter, nullptr, 0);
    EXPECT_EQ(mutex->wait(1000), WaitOutcome::Abandoned);
    mutex->release();
}

// The fault: a waiter killed while queued keeps its turn, and everyone behind it waits for ever.
TEST(NamedMutex, WaiterKilledInTheQueueStallsNobody) {
    const std::string name = uniqueName("deadwaiter");
    Holder holder(name);
    const pid_t doomed = startWaiter(name);
    ASSERT_TRUE(waitersReach(name, 1));
    kill(doomed, SIGKILL);
    waitpid(doomed, nullptr, 0);
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder.release();
    });
    EXPECT_EQ(mutex->wait(1000), WaitOutcome::Gained);
    releaser.join();
    mutex->release();
    EXPECT_EQ(stateOf(name)->waiters, 0u) << "the dead waiter's place was not freed";
}

// Two processes that loop holds of a millisecond, each a program's transaction on a slow bus,
// from one thread each or from two. The fault: a batch was only time, shorter than two such
// holds, so that the turn (and on usbfs the interface claim with it) moved between the
// processes after every hold or two. A batch now serves several holds however long each is,
// and each process still gets turns.
class SlowHolds : public ::testing::TestWithParam<int> {};

TEST_P(SlowHolds, GoInBatchesOfSeveralHoldsToEachProcess) {
    const int threads = GetParam();
    const std::string name = uniqueName("slowbatch") + "-" + std::to_string(threads);
    constexpr int kHolds = 400;  // both processes together
    struct Log {
        std::atomic<int> next;
        std::atomic<int> failures;
        int holder[kHolds];
    };
    void* memory =
        mmap(nullptr, sizeof(Log), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Log* log = new (memory) Log{};
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    const auto holdInTurns = [log](NamedMutex& mutex, int who) {
        for (;;) {
            if (mutex.wait(1000) != WaitOutcome::Gained) {
                log->failures.fetch_add(1);
                return;
            }
            const int index = log->next.fetch_add(1);
            if (index >= kHolds) {
                mutex.release();
                return;
            }
            log->holder[index] = who;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            mutex.release();
        }
    };
    const auto loop = [&](int who) {
        auto mutex = NamedMutex::openOrCreate(name);
        char go = 0;
        if (!mutex || read(start[0], &go, 1) != 1) {
            log->failures.fetch_add(1);
            return;
        }
        std::vector<std::thread> others;
        for (int t = 1; t < threads; ++t) {
            others.emplace_back([&] { holdInTurns(*mutex, who); });
        }
        holdInTurns(*mutex, who);
        for (std::thread& other : others) {
            other.join();
        }
    };
    const pid_t child = fork();
    if (child == 0) {
        loop(1);
        _exit(0);
    }
    const char go[2] = {'g', 'g'};
    ASSERT_EQ(write(start[1], go, 2), 2);
    loop(0);
    waitpid(child, nullptr, 0);
    close(start[0]);
    close(start[1]);
    EXPECT_EQ(log->failures.load(), 0);
    int runs = 1;
    int ofChild = 0;
    for (int i = 0; i < kHolds; ++i) {
        runs += i > 0 && log->holder[i] != log->holder[i - 1] ? 1 : 0;
        ofChild += log->holder[i];
    }
    // Holds of the same process in a row: at most 2 before (a batch of 2 ms), 3.25 measured;
    // 5 now (6 takes, of which 5 fit in the batch's longest 5 ms), fewer when a loaded machine
    // stretches the holds.
    EXPECT_GE(static_cast<double>(kHolds) / runs, 4.0) << runs << " turns for " << kHolds;
    EXPECT_GE(ofChild, kHolds * 3 / 10);
    EXPECT_LE(ofChild, kHolds * 7 / 10);
    munmap(memory, sizeof(Log));
}

INSTANTIATE_TEST_SUITE_P(NamedMutex, SlowHolds, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& threads) {
                             return std::string(threads.param == 1 ? "OneThread" : "TwoThreads") +
                                    "Each";
                         });

// Threads with objects of their own behave as processes do: each must get its turn while the
// others loop short holds; none may time out.
TEST(NamedMutex, LoopingHoldersExcludeEachOtherAndNoneTimesOut) {
    const std::string name = uniqueName("turns");
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> timeouts{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            auto mutex = NamedMutex::openOrCreate(name);
            for (int round = 0; mutex && round < kRounds; ++round) {
                if (mutex->wait(1000) != WaitOutcome::Gained) {
                    ++timeouts;
                    continue;
                }
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                inside.fetch_sub(1);
                mutex->release();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(timeouts.load(), 0);
}

TEST(NamedMutex, InspectionTellsFreeHeldAndAbandonedWithoutCreatingAnything) {
    const std::string name = uniqueName("inspect");
    EXPECT_TRUE(inspectNamedMutexes(name).empty());
    EXPECT_FALSE(objectExists(name)) << "inspection created an object";
    Holder holder(name);
    auto seen = stateOf(name);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->condition, NamedMutexCondition::Held);
    EXPECT_EQ(seen->holderPid, holder.pid());
    holder.kill();
    seen = stateOf(name);
    ASSERT_TRUE(seen) << "an abandoned mutex must stay for its next user";
    EXPECT_EQ(seen->condition, NamedMutexCondition::Abandoned);
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->wait(1000), WaitOutcome::Abandoned) << "the inspection took the report";
    mutex->release();
    seen = stateOf(name);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->condition, NamedMutexCondition::Free);
    EXPECT_EQ(seen->holderPid, 0);
}

TEST(NamedMutex, ObjectGoesWithItsLastUser) {
    const std::string name = uniqueName("cleanup");
    auto first = NamedMutex::openOrCreate(name);
    auto second = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(first && second);
    first.reset();
    EXPECT_TRUE(objectExists(name)) << "removed while another object used it";
    second.reset();
    EXPECT_FALSE(objectExists(name));
}

// The fault: an opener maps an object that the last user removes at that moment, and from
// then on two holders use two different mutexes of one name.
TEST(NamedMutex, OpenersRacingTheLastCloserNeverSplitTheMutex) {
    const std::string name = uniqueName("split");
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 300; ++round) {
                auto mutex = NamedMutex::openOrCreate(name);
                if (!mutex || mutex->wait(1000) != WaitOutcome::Gained) {
                    continue;
                }
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                std::this_thread::yield();
                inside.fetch_sub(1);
                mutex->release();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_FALSE(objectExists(name));
}

// The last closer of a name removes the object under an exclusive lock on its open file
// description. A process forked from it meanwhile shares that description, lock included, and
// keeps it after the closer has closed its own descriptor. The fault: an opener in such a child
// waited for ever on a lock that it held itself.
struct ForkedRemovalCase {
    const char* name;
    bool closerRemoves;  // false: the closer ends before its removal, the child keeps the lock
    // 0: the child opened the name and took the mutex (an object never set up within a second
    // is made again); 1: it gave up
    int childExit;
};

using tarvek::testing::PrintTo;

class ForkedRemoval : public ::testing::TestWithParam<ForkedRemovalCase> {};

TEST_P(ForkedRemoval, OpenerInTheChildNeverHangs) {
    const ForkedRemovalCase& removal = GetParam();
    const std::string name = uniqueName(removal.name);
    const std::string object = sharedMemoryName(name);
    const int closer = shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(closer, 0);
    ASSERT_EQ(flock(closer, LOCK_EX), 0);
    int opening[2]{};
    ASSERT_EQ(pipe(opening), 0);
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);  // a hang ends here and fails the test
        char byte = 'o';
        (void)!write(opening[1], &byte, 1);
        auto mutex = NamedMutex::openOrCreate(name);
        const int result = !mutex ? 1 : mutex->wait(1000) == WaitOutcome::Gained ? 0 : 2;
        if (mutex) {
            mutex->release();
        }
        _exit(result);
    }
    char byte = 0;
    const ssize_t started = read(opening[0], &byte, 1);
    close(opening[0]);
    close(opening[1]);
    ASSERT_EQ(started, 1);
    // The child's open meets the object while it is still linked and locked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (removal.closerRemoves) {
        shm_unlink(object.c_str());
    }
    close(closer);
    int status = 0;
    waitpid(child, &status, 0);
    shm_unlink(object.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung in the open and was ended by its alarm";
    EXPECT_EQ(WEXITSTATUS(status), removal.childExit);
}

INSTANTIATE_TEST_SUITE_P(NamedMutex, ForkedRemoval,
                         ::testing::Values(ForkedRemovalCase{"CloserRemovesTheObject", true, 0},
                                           ForkedRemovalCase{"CloserEndsBeforeItsRemoval", false,
                                                             0}),
                         tarvek::testing::RowName());

TEST(NamedMutex, NamesCannotLeaveTheSharedMemoryFolder) {
    EXPECT_EQ(sharedMemoryName("../etc/x"), "/tarvek-mutex-v6-___etc_x");
    EXPECT_EQ(sharedMemoryName("10-000000005"), "/tarvek-mutex-v6-10-000000005");
}

}  // namespace
}  // namespace tarvek::platform
