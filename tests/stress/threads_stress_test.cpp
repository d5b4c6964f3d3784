// Threads and lifetimes: many threads open and close sessions, move registers, bulk data and
// events, search and update, on shared and separate sessions, while the hot-plug watcher
// follows a bus that adds and removes an instrument every few tens of milliseconds. It catches
// races, use of freed connections or queues, deadlocks between the library's locks and the
// access mutexes, and leaks (under the sanitizer builds of the suite).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/frame/library.h"
#include "library/transactions/attributes.h"
#include "library/transactions/bulk_data.h"
#include "library/transactions/event_handling.h"
#include "library/transactions/register_transactions.h"
#include "library/transport/simulated/simulated_bus.h"
#include "tests/transport/simulated_bus_cleanup.h"

namespace tarvek {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::seconds(4);
constexpr uint32_t kShortTimeoutMs = 100;

std::string busText(bool withVisitor) {
    std::string text = R"(instruments:
  - {product: 0x21, serial: "STABLE", model: "Stable", bulk_header: 8,
     registers: {"0x0200": [1, 0], "0x0010": [1, 2, 3, 4]},
     events: [{id: 0x1001, value: 1, qualifier: 1}]}
  - {product: 0x09, serial: "CARRIER", slots: {0: VISITOR}, model_serial: 5}
)";
    if (withVisitor) {
        text += "  - {product: 0x22, serial: \"VISITOR\", model: \"Visitor\"}\n";
    }
    const std::string pid = std::to_string(getpid() % 100000);
    for (const auto& [name, number] :
         {std::pair{"STABLE", "1"}, {"CARRIER", "2"}, {"VISITOR", "3"}}) {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
            text.replace(at, std::strlen(name), pid + number);
        }
    }
    return text;
}

class ThreadsStress : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tarvek-stress-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        writeBus(true);
        LibraryConfig config;
        config.clock = platform::systemClock();
        config.bus = transport::simulated::createSimulatedBus(folder_ / "bus.yaml", config.clock);
        config.registry =
            std::make_shared<registry::Registry>(folder_ / "machine.reg", folder_ / "user.reg");
        config.mutexPrefix = "stress-" + std::to_string(getpid()) + "-";
        library_ = std::make_unique<Library>(std::move(config));
        const std::string pid = std::to_string(getpid() % 100000);
        stable_ = "USB::0x5C1B::0x21::" + pid + "1";
        visitor_ = "USB::0x5C1B::0x22::" + pid + "3";
    }

    void TearDown() override {
        library_.reset();
        tarvek::testing::removeSimulatedBusObjects(folder_ / "bus.yaml");
        fs::remove_all(folder_);
    }

    void writeBus(bool withVisitor) {
        std::ofstream(folder_ / "bus.new") << busText(withVisitor);
        fs::rename(folder_ / "bus.new", folder_ / "bus.yaml");
    }

    int32_t openShort(const std::string& resource) {
        int32_t handle = 0;
        if (library_->openDevice(resource.c_str(), &handle) != ZT_SUCCESS) {
            return 0;
        }
        (void)setAttribute(*library_, handle, ZT_ATTR_TIMEOUT, kShortTimeoutMs);
        return handle;
    }

    // Runs `work` in a loop on its own thread until the run time is over; counts successes.
    void worker(const std::function<bool(std::mt19937&)>& work) {
        threads_.emplace_back([this, work, seed = threads_.size()] {
            std::mt19937 random(static_cast<unsigned>(seed));
            while (!stop_.load()) {
                if (work(random)) {
                    ++successes_;
                }
            }
        });
    }

    fs::path folder_;
    std::unique_ptr<Library> library_;
    std::string stable_;
    std::string visitor_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<int> successes_{0};
};

TEST_F(ThreadsStress, EveryExportOnSharedAndSeparateSessionsWhileTheBusChanges) {
    const int32_t shared = openShort(stable_);
    ASSERT_NE(shared, 0);

    // Separate sessions on both instruments, opened and closed all the time.
    for (int i = 0; i < 2; ++i) {
        worker([&](std::mt19937& random) {
            const int32_t handle = openShort(random() % 2 ? stable_ : visitor_);
            if (handle == 0) {
                return false;
            }
            uint8_t value[4] = {};
            (void)getRegister(*library_, handle, 0x10, 0, value, sizeof value);
            char model[256];
            (void)getAttribute(*library_, handle, ZT_ATTR_MODEL_NAME, model);
            return library_->closeDevice(handle) == ZT_SUCCESS;
        });
    }
    // Registers on the shared session.
    for (int i = 0; i < 2; ++i) {
        worker([&](std::mt19937& random) {
            const auto id = static_cast<int32_t>(0x100 + random() % 8);
            const auto written = static_cast<uint32_t>(random());
            uint32_t read = 0;
            return setRegister(*library_, shared, id, 0, &written, 4) >= 0 &&
                   getRegister(*library_, shared, id, 0, &read, 4) >= 0;
        });
    }
    // Bulk data on the shared session, in both read modes.
    worker([&](std::mt19937& random) {
        std::vector<uint8_t> block(random() % 9000);
        std::vector<uint8_t> reply(block.size() + 16);
        (void)setAttribute(*library_, shared, ZT_ATTR_READ_MODE, random() % 2 ? 1 : 0);
        return writeData(*library_, shared, 7, block.data(), static_cast<int32_t>(block.size())) ==
                   ZT_SUCCESS &&
               readData(*library_, shared, 7, reply.data(), static_cast<int32_t>(reply.size())) >=
                   0;
    });
    // Events and the queue the shared session shares with the separate ones.
    worker([&](std::mt19937& random) {
        int32_t id = 0, lParam = 0, wParam = 0;
        if (random() % 4 == 0) {
            return flushEventQueue(*library_, shared) >= 0;
        }
        return handleEvent(*library_, shared, &id, &lParam, &wParam) >= 0;
    });
    // Searches, updates and listing.
    worker([&](std::mt19937& random) {
        std::array<char, 256> desc{};
        int32_t list = 0, count = 0;
        const char* expressions[] = {"*", "*{Stable}", "USB::0x5C1B::0x22::*", "*{VXIPNP}"};
        const ZtStatus found =
            library_->findRsrc(expressions[random() % 4], &list, &count, desc.data());
        while (library_->findNext(list, desc.data()) == ZT_SUCCESS) {
        }
        return found == ZT_SUCCESS;
    });
    worker([&](std::mt19937&) {
        int32_t vendor = 0;
        const int32_t count = library_->deviceCount();
        for (int32_t i = 0; i < count; ++i) {
            (void)library_->getDeviceInfo(i, &vendor, nullptr, nullptr, nullptr);
        }
        return library_->updateDeviceList() == ZT_SUCCESS;
    });
    // Attributes of the shared session from yet another thread.
    worker([&](std::mt19937& random) {
        int32_t value = 0;
        return setAttribute(*library_, shared, ZT_ATTR_USER_DATA, static_cast<int32_t>(random())) ==
                   ZT_SUCCESS &&
               getAttribute(*library_, shared, ZT_ATTR_USER_DATA, &value) == ZT_SUCCESS;
    });

    // The bus: the visitor comes and goes; the watcher follows.
    const auto end = Clock::now() + kRunTime;
    for (bool present = false; Clock::now() < end; present = !present) {
        writeBus(present);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + (present ? 20 : 0)));
    }
    stop_ = true;
    for (std::thread& thread : threads_) {
        thread.join();
    }
    EXPECT_GT(successes_.load(), 100);

    // Settled again, the shared session still works and closes.
    writeBus(true);
    for (int wait = 0; wait < 300 && library_->deviceCount() != 3; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the watcher follows
    }
    EXPECT_EQ(library_->deviceCount(), 3);
    EXPECT_GE(getStatus(*library_, shared), 0);
    EXPECT_EQ(library_->closeDevice(shared), ZT_SUCCESS);
}

}  // namespace
}  // namespace tarvek
