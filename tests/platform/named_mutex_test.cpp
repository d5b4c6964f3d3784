// Named mutexes across processes: a holder makes others time out, a release lets them in, a
// holder killed with SIGKILL shows as abandoned exactly once, and another user's process can
// share the mutex. Each test uses a name of its own so that runs never meet.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

  private:
    int ready_[2]{};
    int go_[2]{};
    pid_t pid_ = -1;
};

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
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->wait(1000), WaitOutcome::Abandoned);
    mutex->release();
    EXPECT_EQ(mutex->wait(1000), WaitOutcome::Gained);
    mutex->release();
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
    auto mutex = NamedMutex::openOrCreate(name);
    ASSERT_TRUE(mutex);
    ASSERT_EQ(mutex->wait(1000), WaitOutcome::Gained);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        auto shared = NamedMutex::openOrCreate(name);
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

TEST(NamedMutex, NamesCannotLeaveTheSharedMemoryFolder) {
    EXPECT_EQ(sharedMemoryName("../etc/x"), "/tarvek-mutex-v2-___etc_x");
    EXPECT_EQ(sharedMemoryName("10-000000005"), "/tarvek-mutex-v2-10-000000005");
}

}  // namespace
}  // namespace tarvek::platform
