// The key of a bus file: one per file however it is named, another for every other file.
#include "library/transport/simulated/bus_file_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
