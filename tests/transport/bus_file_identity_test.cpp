// The key of a bus file: one per file however it is named, another for every other file.
#include "simulation/bus_file_identity.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>

#include "tests/transport/bus_fixture.h"

namespace tarvek::transport::simulated {
namespace {

class BusFileIdentityTest : public BusFixture {};

TEST_F(BusFileIdentityTest, OneFileOneKeyByEveryName) {
    writeBusFile("instruments:\n");
    std::filesystem::create_directory(folder_ / "sub");
    std::filesystem::create_symlink(file_, folder_ / "link.yaml");
    const std::string key = busFileKey(file_);
    EXPECT_EQ(key.size(), 16U);
    EXPECT_EQ(busFileKey(folder_ / "sub" / ".." / "bus.yaml"), key);
    EXPECT_EQ(busFileKey(folder_ / "link.yaml"), key);
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(folder_ / "sub");
    const std::string relative = busFileKey("../bus.yaml");
    std::filesystem::current_path(here);
    EXPECT_EQ(relative, key);
    // Saving by renaming a new file over the old one keeps the file what it was.
    writeBusFile("instruments: []\n");
    EXPECT_EQ(busFileKey(file_), key);
    EXPECT_EQ(namedMutexPrefix(file_), "sim-" + key + "-");
}

// The fault: the key was a hash of the path, so the folder reached through a bind mount gave
// the same file a second key, and with it a second set of instruments and locks.
TEST_F(BusFileIdentityTest, OneKeyThroughABindMountAndALinkedFolder) {
    writeBusFile("instruments:\n");
    const std::string key = busFileKey(file_);
    std::filesystem::create_directory_symlink(folder_, folder_.string() + "-link");
    EXPECT_EQ(busFileKey(folder_.string() + "-link/bus.yaml"), key);
    std::filesystem::remove(folder_.string() + "-link");
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to bind-mount the folder";
    }
    const auto mounted = folder_ / "mounted";
    std::filesystem::create_directory(mounted);
    if (mount(folder_.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
    }
    const std::string throughMount = busFileKey(mounted / "bus.yaml");
    umount(mounted.c_str());
    EXPECT_EQ(throughMount, key);
}

TEST_F(BusFileIdentityTest, OtherFilesOtherKeysAlsoBeforeTheyExist) {
    writeBusFile("instruments:\n");
    const std::string key = busFileKey(file_);
    const auto later = folder_ / "later.yaml";
    const std::string laterKey = busFileKey(later);
    EXPECT_NE(laterKey, key);
    std::ofstream(later) << "instruments:\n";
    EXPECT_EQ(busFileKey(later), laterKey);
    EXPECT_NE(busFileKey(folder_ / "bus.yml"), key);
}

}  // namespace
}  // namespace tarvek::transport::simulated
