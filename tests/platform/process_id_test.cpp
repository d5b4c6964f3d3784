// The kept process id must be the caller's own, in a fork's child too.
#include "platform/process_id.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvek::platform {
namespace {

TEST(ProcessId, IsTheCallersOwnBeforeAndAfterAFork) {
    ASSERT_EQ(currentProcessId(), getpid());  // read and kept in this process
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: the answer is the exit status.
        _exit(currentProcessId() == getpid() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child was given its parent's id";
    EXPECT_EQ(currentProcessId(), getpid());
}

}  // namespace
}  // namespace tarvek::platform
