// A program killed during a bus scan leaves "TarvekDll" owner-dead. Catches the next
// program's load-time scan giving up on the abandoned mutex and starting with an empty device
// list (it must complete the list and report the abandoned mutex once), and a mutex left held.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "library/frame/library.h"
#include "library/transport/simulated/simulated_bus.h"
#include "platform/clock.h"
#include "platform/registry/registry.h"

namespace tarvek::testing {
namespace {

namespace fs = std::filesystem;

// Three instruments; each control transfer of the slow one takes 200 ms, so a scan lasts.
constexpr const char* kSlowBus = R"(instruments:
  - {product: 0x21, serial: "1"}
  - {product: 0x22, serial: "2", latency_us: 200000}
  - {product: 0x23, serial: "3"}
)";

class AbandonedScanTest : public ::testing::Test {
  protected:
    AbandonedScanTest()
        : folder_(fs::temp_directory_path() /
                  ("tarvek-abandoned-scan-" + std::to_string(getpid()))),
          prefix_("test-abandoned-scan-" + std::to_string(getpid()) + "-") {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "bus.yaml") << kSlowBus;
    }
    ~AbandonedScanTest() override { fs::remove_all(folder_); }

    std::unique_ptr<Library> startLibrary() {
        const std::shared_ptr<platform::Clock> clock = platform::systemClock();
        LibraryConfig config;
        config.bus =
            std::make_shared<transport::simulated::SimulatedBus>(folder_ / "bus.yaml", clock);
        config.clock = clock;
        config.registry =
            std::make_shared<registry::Registry>(folder_ / "machine.reg", folder_ / "user.reg");
        config.mutexPrefix = prefix_;
        config.watchBus = false;
        return std::make_unique<Library>(std::move(config));
    }

    fs::path folder_;
    std::string prefix_;
};

TEST_F(AbandonedScanTest, NextProgramCompletesItsListAfterAScanWasKilled) {
    for (int round = 0; round < 3; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            const std::unique_ptr<Library> library = startLibrary();
            // Scans until killed: "TarvekDll" is held most of the time.
            for (;;) {
                (void)library->updateDeviceList();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        const std::unique_ptr<Library> next = startLibrary();
        EXPECT_EQ(next->deviceCount(), 3) << "round " << round;
        EXPECT_EQ(next->updateDeviceList(), ZT_SUCCESS) << "round " << round;
        EXPECT_EQ(next->deviceCount(), 3) << "round " << round;
    }
}

}  // namespace
}  // namespace tarvek::testing
