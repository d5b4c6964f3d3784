// Catches faults at the access mutex, on real time and a real process-shared mutex: a
// transaction (a capability read and a bulk write too) that does not wait for another holder or
// waits forever, an abandoned mutex reported as success or left locked for everyone
// after it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "library/transactions/bulk_data.h"
#include "library/transactions/register_transactions.h"
#include "tests/library/transactions/scripted_session.h"

namespace tarvek::testing {
namespace {

// Holds the named mutex on a thread of its own until destroyed.
class Holder {
  public:
    explicit Holder(const std::string& name) {
        thread_ = std::thread([this, name] {
            auto mutex = platform::NamedMutex::openOrCreate(name);
            const bool held = mutex && mutex->wait(0) == platform::WaitOutcome::Gained;
            std::unique_lock lock(m_);
            state_ = held ? State::Held : State::Failed;
            changed_.notify_all();
            changed_.wait(lock, [this] { return state_ == State::Leave; });
            if (held) {
                mutex->release();
            }
        });
        std::unique_lock lock(m_);
        changed_.wait(lock, [this] { return state_ != State::Starting; });
        held_ = state_ == State::Held;
    }
    ~Holder() {
        {
            std::lock_guard lock(m_);
            state_ = State::Leave;
        }
        changed_.notify_all();
        thread_.join();
    }
    bool held() const { return held_; }

  private:
    enum class State { Starting, Held, Failed, Leave };
    std::mutex m_;
    std::condition_variable changed_;
    State state_ = State::Starting;
    bool held_ = false;
    std::thread thread_;
};

TEST(AccessBarrierTest, HolderElsewhereTimesOutRegisterCapabilityAndBulkCalls) {
    ScriptedSession s;
    s.attributes().skipCompletionWait = 1;
    s.device->inReplies = {{0, {1, 2}}, {0, {1, 2}}};
    uint8_t value[2] = {};
    {
        Holder holder(s.mutex.name());
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(getDeviceCaps(s.port, s.handle, 3, 0, value, 2), ZT_ERROR_TIMEOUT);
        EXPECT_EQ(getRegister(s.port, s.handle, 3, 0, value, 2), ZT_ERROR_TIMEOUT);
        EXPECT_EQ(writeData(s.port, s.handle, 1, value, 2), ZT_ERROR_TIMEOUT);
        // A read that met a busy instrument makes no second attempt.
        EXPECT_EQ(readData(s.port, s.handle, 1, value, 2), ZT_ERROR_TIMEOUT);
        EXPECT_TRUE(s.device->vendorCalls.empty());
        EXPECT_EQ(s.device->bindCount[transport::BULK_IN_ENDPOINT], 0);
        EXPECT_EQ(s.device->bindCount[transport::BULK_OUT_ENDPOINT], 0);
    }
    EXPECT_EQ(getRegister(s.port, s.handle, 3, 0, value, 2), 2);
}

TEST(AccessBarrierTest, AbandonedMutexFailsOnceAndIsUsableAfterwards) {
    ScriptedSession s;
    s.attributes().skipCompletionWait = 1;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto mutex = platform::NamedMutex::openOrCreate(s.mutex.name());
        const bool held = mutex && mutex->wait(0) == platform::WaitOutcome::Gained;
        _exit(held ? 0 : 1);  // ends owning it
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(sendCommand(s.port, s.handle, 5), ZT_ERROR_SYSTEM_ERROR);
    EXPECT_TRUE(s.device->vendorCalls.empty());
    EXPECT_TRUE(freeForOthers(s.mutex.mutex()));
    EXPECT_EQ(sendCommand(s.port, s.handle, 5), ZT_SUCCESS);
}

}  // namespace
}  // namespace tarvek::testing
