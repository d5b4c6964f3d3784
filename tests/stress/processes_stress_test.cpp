// Three programs with three threads each on one instrument of a shared simulated bus, through
// the loaded library: register writes and reads with their completions, commands, status reads,
// bulk writes, event takes and flushes, and reads that wait for a reply that never comes, all at
// once. Catches a completion record taken, merged or discarded by another thread or program (a
// call then fails with ZT_ERROR_TIMEOUT), a waiting read that keeps the instrument from the
// others for its whole wait (their calls then fail with ZT_ERROR_TIMEOUT at the access wait), a
// waiting read that ends before its time-out or with another error, and any other failed call.
// TARVEK_STRESS_SECONDS sets the length (5 s by default; 30 s for a long run).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tarvek/Tarvek.h"
#include "tests/transport/simulated_bus_cleanup.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPrograms = 3;
constexpr int kThreads = 3;
constexpr int kDefaultSeconds = 5;
constexpr const char* kResource = "USB::0x5C1B::0x21::1";
// The waiting reads: a class that nobody sends, read on a session of their own with this
// time-out; a few of them held in a row would outlast the 1000 ms access wait of a call queued
// behind them.
constexpr int32_t kQuietClass = 9;
constexpr int32_t kWaitingReadMs = 300;
constexpr auto kClockSlack = std::chrono::milliseconds(10);

int runSeconds() {
    const char* text = std::getenv("TARVEK_STRESS_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : kDefaultSeconds;
}

template <typename Function>
Function* symbol(void* library, const char* name) {
    return reinterpret_cast<Function*>(dlsym(library, name));
}

// One program: three threads, each with a session of its own, mixing every kind of call until
// the time is up. Returns the number of calls that failed (at most 100).
int oneProgram(int seconds) {
    void* library = dlopen(TARVEK64_PATH, RTLD_NOW);
    if (library == nullptr) {
        return 100;
    }
    auto open = symbol<decltype(ZtOpenDevice)>(library, "ZtOpenDevice");
    auto setAttribute = symbol<decltype(ZtSetAttribute)>(library, "ZtSetAttribute");
    auto setRegister = symbol<decltype(ZtSetRegister)>(library, "ZtSetRegister");
    auto getRegister = symbol<decltype(ZtGetRegister)>(library, "ZtGetRegister");
    auto sendCommand = symbol<decltype(ZtSendCommand)>(library, "ZtSendCommand");
    auto getStatus = symbol<decltype(ZtGetStatus)>(library, "ZtGetStatus");
    auto writeData = symbol<decltype(ZtWriteData)>(library, "ZtWriteData");
    auto readData = symbol<decltype(ZtReadData)>(library, "ZtReadData");
    auto handleEvent = symbol<decltype(ZtHandleEvent)>(library, "ZtHandleEvent");
    auto flush = symbol<decltype(ZtFlushEventQueue)>(library, "ZtFlushEventQueue");
    std::atomic<int> failures{0};
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    const auto fail = [&](const char* call, ZtStatus status) {
        if (failures.fetch_add(1) < 5) {
            std::fprintf(stderr, "pid %d: %s -> 0x%X\n", getpid(), call,
                         static_cast<unsigned>(status));
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            int32_t handle = 0;
            int32_t waitingHandle = 0;
            if (open(kResource, &handle) != ZT_SUCCESS ||
                open(kResource, &waitingHandle) != ZT_SUCCESS) {
                fail("ZtOpenDevice", -1);
                return;
            }
            (void)setAttribute(handle, ZT_ATTR_TIMEOUT, 3000);
            (void)setAttribute(waitingHandle, ZT_ATTR_TIMEOUT, kWaitingReadMs);
            uint8_t value[2] = {static_cast<uint8_t>(t), 1};
            for (int i = 0; Clock::now() < deadline; ++i) {
                ZtStatus status = ZT_SUCCESS;
                switch ((i + t) % 7) {
                    case 0:
                        status = setRegister(handle, 0x10, 0, value, 2);
                        if (status != ZT_SUCCESS)
                            fail("ZtSetRegister", status);
                        break;
                    case 1:
                        status = getRegister(handle, 0x10, 0, value, 2);
                        if (status != 2)
                            fail("ZtGetRegister", status);
                        break;
                    case 2:
                        status = sendCommand(handle, 0x30);
                        if (status != ZT_SUCCESS)
                            fail("ZtSendCommand", status);
                        break;
                    case 3:
                        status = getStatus(handle);
                        if (status < 0)
                            fail("ZtGetStatus", status);
                        break;
                    case 4:
                        status = writeData(handle, 7, value, 2);
                        if (status != ZT_SUCCESS)
                            fail("ZtWriteData", status);
                        break;
                    case 5: {
                        uint8_t reply[16];
                        const auto start = Clock::now();
                        status = readData(waitingHandle, kQuietClass, reply, sizeof reply);
                        if (status != ZT_ERROR_TIMEOUT)
                            fail("ZtReadData (waiting)", status);
                        else if (Clock::now() - start <
                                 std::chrono::milliseconds(kWaitingReadMs) - kClockSlack)
                            fail("ZtReadData (waiting) ended early", status);
                        break;
                    }
                    default: {
                        int32_t eventId = 0;
                        status = i % 12 == 5 ? flush(handle)
                                             : handleEvent(handle, &eventId, nullptr, nullptr);
                        if (status < 0 && status != ZT_ERROR_QUEUE_EMPTY) {
                            fail("events", status);
                        }
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return failures > 100 ? 100 : failures.load();
}

TEST(ProcessesStress, ThreeProgramsOfThreeThreadsLoseNoCompletionAndFailNoCall) {
    std::string pattern = (fs::temp_directory_path() / "tarvek-processes-XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    std::ofstream(folder / "bus.yaml") << R"(instruments:
  - {product: 0x21, serial: "1", registers: {"0x0010": [0, 0], "0x0200": [1, 0]},
     events: [{id: 0x1234, value: 7, qualifier: 3}]}
)";
    setenv("TARVEK_SIMULATION", (folder / "bus.yaml").c_str(), 1);
    setenv("TARVEK_MACHINE_REGISTRY", (folder / "machine.reg").c_str(), 1);
    setenv("TARVEK_USER_REGISTRY", (folder / "user.reg").c_str(), 1);
    const int seconds = runSeconds();
    std::vector<pid_t> programs;
    for (int p = 0; p < kPrograms; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(static_cast<unsigned>(seconds) + 60);
            _exit(oneProgram(seconds));
        }
        programs.push_back(child);
    }
    for (pid_t program : programs) {
        int status = 0;
        waitpid(program, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "program " << program << " did not end by itself";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
            << "failed calls in program " << program;
    }
    unsetenv("TARVEK_SIMULATION");
    tarvek::testing::removeSimulatedBusObjects(folder / "bus.yaml");  // the programs _exit
    fs::remove_all(folder);
}

}  // namespace
