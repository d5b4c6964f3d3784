// The loaded library in processes that end or fork while another of their threads is inside
// it. Catches an exit during a device-list update that unmaps "TarvekDll" under the thread
// holding it (every later process then finds it held and lists nothing) or frees the state
// under it (a crash at exit), and a forked child that hangs on a lock that a thread of its
// parent held at the fork. Every process here is a child of the test, which never loads the
// library itself, so each one meets the library as a fresh program does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tarvek/Tarvek.h"
#include "tests/transport/simulated_bus_cleanup.h"

namespace {

namespace fs = std::filesystem;

// A child that hangs is ended by this alarm and counts as a failure.
constexpr unsigned kChildAlarmSeconds = 20;

struct Exports {
    decltype(&ZtUpdateDeviceList) updateDeviceList;
    decltype(&ZtGetDeviceCount) getDeviceCount;
    decltype(&ZtOpenDevice) openDevice;
    decltype(&ZtSetRegister) setRegister;
    decltype(&ZtGetRegister) getRegister;
    decltype(&ZtCloseDevice) closeDevice;
    decltype(&ZtWriteData) writeData;
    decltype(&ZtReadData) readData;
    decltype(&ZtSetAttribute) setAttribute;
};

// Loads the library into this (child) process.
Exports load() {
    void* library = dlopen(TARVEK64_PATH, RTLD_NOW);
    if (library == nullptr) {
        _exit(3);
    }
    return Exports{
        reinterpret_cast<decltype(&ZtUpdateDeviceList)>(dlsym(library, "ZtUpdateDeviceList")),
        reinterpret_cast<decltype(&ZtGetDeviceCount)>(dlsym(library, "ZtGetDeviceCount")),
        reinterpret_cast<decltype(&ZtOpenDevice)>(dlsym(library, "ZtOpenDevice")),
        reinterpret_cast<decltype(&ZtSetRegister)>(dlsym(library, "ZtSetRegister")),
        reinterpret_cast<decltype(&ZtGetRegister)>(dlsym(library, "ZtGetRegister")),
        reinterpret_cast<decltype(&ZtCloseDevice)>(dlsym(library, "ZtCloseDevice")),
        reinterpret_cast<decltype(&ZtWriteData)>(dlsym(library, "ZtWriteData")),
        reinterpret_cast<decltype(&ZtReadData)>(dlsym(library, "ZtReadData")),
        reinterpret_cast<decltype(&ZtSetAttribute)>(dlsym(library, "ZtSetAttribute"))};
}

// Runs `body` in a child process and returns its exit status (-1: killed, by the alarm or a
// crash).
template <typename Body>
int inChild(Body&& body) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(kChildAlarmSeconds);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lister: a fresh program that must see every instrument of the bus.
int listsEveryInstrument(int expected) {
    const Exports zt = load();
    if (zt.getDeviceCount() != expected) {
        return 1;
    }
    return zt.updateDeviceList() == ZT_SUCCESS && zt.getDeviceCount() == expected ? 0 : 2;
}

class ExitAndForkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarvek-exit-fork-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        setenv("TARVEK_MACHINE_REGISTRY", (folder_ / "machine.reg").c_str(), 1);
        setenv("TARVEK_USER_REGISTRY", (folder_ / "user.reg").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARVEK_SIMULATION");
        // The children end with _exit or while holding mutexes: the library could not remove
        // its objects.
        tarvek::testing::removeSimulatedBusObjects(folder_ / "bus.yaml");
        fs::remove_all(folder_);
    }

    void useBus(const std::string& yaml) {
        std::ofstream(folder_ / "bus.yaml") << yaml;
        setenv("TARVEK_SIMULATION", (folder_ / "bus.yaml").c_str(), 1);
    }

    fs::path folder_;
};

TEST_F(ExitAndForkTest, ExitDuringAnUpdateLeavesTheNextProgramAFullList) {
    // Each control transfer of the second instrument takes 100 ms: an update lasts.
    useBus(R"(instruments:
  - {product: 0x21, serial: "1"}
  - {product: 0x22, serial: "2", latency_us: 100000}
)");
    for (int round = 0; round < 4; ++round) {
        const int exited = inChild([]() -> int {
            const Exports zt = load();
            std::thread updater([&] {
                for (;;) {
                    (void)zt.updateDeviceList();
                }
            });
            updater.detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            std::exit(0);  // as a program's main returns: the library unloads
        });
        EXPECT_EQ(exited, 0) << "round " << round;
        EXPECT_EQ(inChild([] { return listsEveryInstrument(2); }), 0) << "round " << round;
    }
}

TEST_F(ExitAndForkTest, ChildForkedDuringCallsUsesTheLibrary) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's allocator keeps its lock across fork: a child forked while
    // another thread allocates waits for it for ever in its first allocation, before the
    // library is reached. glibc's allocator, which programs use, is ready in the child.
    GTEST_SKIP() << "the address sanitizer's allocator is not ready in a child forked while "
                    "another thread allocates";
#endif
    useBus(R"(instruments:
  - {product: 0x21, serial: "1", registers: {"0x0010": [0, 0]}}
)");
    const int result = inChild([] {
        const Exports zt = load();
        std::atomic<bool> stop{false};
        // Another thread keeps the library's locks busy: updates, register calls.
        std::thread busy([&] {
            int32_t handle = 0;
            (void)zt.openDevice("USB::0x5C1B::0x21::1", &handle);
            uint8_t value[2] = {1, 2};
            uint8_t reply[8];
            while (!stop) {
                (void)zt.updateDeviceList();
                (void)zt.setRegister(handle, 0x10, 0, value, 2);
                (void)zt.getRegister(handle, 0x10, 0, value, 2);
                (void)zt.writeData(handle, 3, value, 2);
                (void)zt.readData(handle, 3, reply, sizeof reply);
            }
        });
        int firstFailure = 0;  // the first failing child's status: which call failed
        for (int i = 0; i < 30; ++i) {
            const int child = inChild([&] {
                int32_t handle = 0;
                if (zt.getDeviceCount() != 1 ||
                    zt.openDevice("USB::0x5C1B::0x21::1", &handle) != ZT_SUCCESS) {
                    return 1;
                }
                uint8_t value[2] = {3, 4};
                if (zt.setRegister(handle, 0x10, 0, value, 2) != ZT_SUCCESS ||
                    zt.getRegister(handle, 0x10, 0, value, 2) != 2) {
                    return 2;
                }
                // A read of a class that nobody sends ends at its time-out, whatever the
                // parent's reads were doing with their buffers at the fork.
                uint8_t reply[8];
                if (zt.setAttribute(handle, ZT_ATTR_TIMEOUT, 50) != ZT_SUCCESS ||
                    zt.readData(handle, 9, reply, sizeof reply) != ZT_ERROR_TIMEOUT) {
                    return 3;
                }
                return zt.closeDevice(handle) == ZT_SUCCESS ? 0 : 4;
            });
            firstFailure = firstFailure != 0 ? firstFailure : child;
        }
        stop = true;
        busy.join();
        return firstFailure;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(ExitAndForkTest, ProgramThatWaitsForSigtermInOneThreadGetsIt) {
    // A program that takes its signals with sigwait (as the Tango server does) blocks them in
    // its own threads; one thread of the library that did not would take SIGTERM and end the
    // process at once, without unloading the library, leaving its named mutexes behind.
    useBus(R"(instruments:
  - {product: 0x21, serial: "1"}
)");
    const int result = inChild([] {
        const Exports zt = load();
        if (zt.getDeviceCount() != 1) {
            return 1;
        }
        sigset_t terminate;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
        kill(getpid(), SIGTERM);
        int received = 0;
        return sigwait(&terminate, &received) == 0 && received == SIGTERM ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << "-1: SIGTERM ended the program instead of reaching its sigwait";
}

}  // namespace
