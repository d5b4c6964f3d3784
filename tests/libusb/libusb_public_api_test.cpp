// The loaded library over the real libusb path: libTarvek64 is loaded after the emulated bus
// exists, lists the instrument through its exports, and runs register and bulk transactions
// (with their completion records from the interrupt pipe) on it. Catches a backend that works
// alone but not under the library's order of calls (open, configure, bind, reset, transfer,
// unbind), and a foreign device touched by the library's scan.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "library/transport/libusb/libusb_bus.h"
#include "library/transport/transport.h"
#include "platform/named_mutex.h"
#include "tarvek/Tarvek.h"
#include "tests/libusb/usbfs_testbed.h"

namespace tarvek::transport::libusb {
namespace {

// The library works at load, inside dlopen, which holds the loader's lock; umockdev's thread
// in this process resolves its own symbols on first use and would wait for that lock. One
// round of every kind of request before loading lets it resolve them first.
void warmUpEmulation() {
    auto bus = createLibusbBus();
    auto list = bus->buildDeviceInterfaceList();
    auto device = bus->createDevice();
    for (std::size_t n = 0; n < list->size(); ++n) {
        std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor{};
        if (device->open(static_cast<int>(n), list.get()) == TRANSPORT_SUCCESS &&
            device->readDeviceDescriptor(descriptor) == TRANSPORT_SUCCESS &&
            descriptor[9] == 0x5C) {
            uint8_t buffer[64];
            uint32_t size = sizeof buffer;
            (void)device->readStringDescriptor(0, 0, buffer, size);
            std::unique_ptr<PipeBinding> binding;
            if (device->bindPipe(INTERRUPT_IN_ENDPOINT, binding) == TRANSPORT_SUCCESS) {
                size = sizeof buffer;
                (void)binding->pipeRead(buffer, size, 100);
            }
        }
        device->close();
    }
}

template <typename Function>
Function* symbol(void* library, const char* name) {
    return reinterpret_cast<Function*>(dlsym(library, name));
}

TEST(LibusbPublicApiTest, ListsOpensAndTransactsThroughTheExports) {
    ::setenv("TARVEK_MACHINE_REGISTRY", "/nonexistent/tarvek-test/machine.reg", 1);
    ::unsetenv("TARVEK_SIMULATION");
    testing::UsbfsTestbed testbed;
    testing::UsbfsEmulator& foreign =
        testbed.plug(testing::makeInstrument(0x046D, 0xC52B, "9"), 2, 1);
    testbed.plug(testing::makeInstrument(INSTRUMENT_VENDOR_ID, 0x0021, "004711"), 3, 2);

    warmUpEmulation();
    void* library = dlopen(TARVEK64_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* getDeviceCount = symbol<decltype(ZtGetDeviceCount)>(library, "ZtGetDeviceCount");
    auto* getDeviceInfo = symbol<decltype(ZtGetDeviceInfo)>(library, "ZtGetDeviceInfo");
    auto* openDevice = symbol<decltype(ZtOpenDevice)>(library, "ZtOpenDevice");
    auto* closeDevice = symbol<decltype(ZtCloseDevice)>(library, "ZtCloseDevice");
    auto* setRegister = symbol<decltype(ZtSetRegister)>(library, "ZtSetRegister");
    auto* getRegister = symbol<decltype(ZtGetRegister)>(library, "ZtGetRegister");
    auto* writeData = symbol<decltype(ZtWriteData)>(library, "ZtWriteData");
    auto* readData = symbol<decltype(ZtReadData)>(library, "ZtReadData");

    // The update at load may have met a busy or abandoned "TarvekDll" of another process.
    auto* updateDeviceList = symbol<decltype(ZtUpdateDeviceList)>(library, "ZtUpdateDeviceList");
    ASSERT_EQ(updateDeviceList(), 0);
    ASSERT_EQ(getDeviceCount(), 1);
    int32_t vendor = 0, product = 0, serial = 0;
    ASSERT_EQ(getDeviceInfo(0, &vendor, &product, &serial, nullptr), 0);
    EXPECT_EQ(vendor, 0x5C1B);
    EXPECT_EQ(product, 0x0021);
    EXPECT_EQ(serial, 4711);

    int32_t handle = 0;
    ASSERT_GE(openDevice("USB::0x5C1B::0x21::4711", &handle), 0);
    const uint8_t written[] = {0x0A, 0x0B, 0x0C};
    EXPECT_GE(setRegister(handle, 0x0010, 0, written, sizeof written), 0);
    uint8_t read[3] = {};
    EXPECT_GE(getRegister(handle, 0x0010, 0, read, sizeof read), 0);
    EXPECT_EQ(std::memcmp(read, written, sizeof read), 0);

    const std::vector<uint8_t> block{1, 2, 3, 4, 5, 6, 7};
    EXPECT_GE(writeData(handle, 0x0042, block.data(), static_cast<int32_t>(block.size())), 0);
    std::vector<uint8_t> back(64, 0);
    const ZtStatus got = readData(handle, 0x0042, back.data(), static_cast<int32_t>(back.size()));
    EXPECT_GE(got, 0);
    EXPECT_TRUE(std::search(back.begin(), back.end(), block.begin(), block.end()) != back.end())
        << "the looped-back block did not arrive";
    EXPECT_EQ(closeDevice(handle), 0);

    EXPECT_EQ(foreign.activity().opens, 0);
    EXPECT_EQ(foreign.activity().ioctls, 0);
    dlclose(library);
}

bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Hot-plug reports of the real bus reach the device list through the library's watcher, and a
// surprise removal ends a bulk read in flight without a hang and with the access mutex free.
TEST(LibusbPublicApiTest, HotPlugReachesTheListAndRemovalEndsAReadInFlight) {
    ::setenv("TARVEK_MACHINE_REGISTRY", "/nonexistent/tarvek-test/machine.reg", 1);
    ::unsetenv("TARVEK_SIMULATION");
    testing::UsbfsTestbed testbed;
    testbed.plug(testing::makeInstrument(INSTRUMENT_VENDOR_ID, 0x0021, "004713"), 3, 2);
    warmUpEmulation();
    void* library = dlopen(TARVEK64_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* getDeviceCount = symbol<decltype(ZtGetDeviceCount)>(library, "ZtGetDeviceCount");
    auto* openDevice = symbol<decltype(ZtOpenDevice)>(library, "ZtOpenDevice");
    auto* setAttribute = symbol<decltype(ZtSetAttribute)>(library, "ZtSetAttribute");
    auto* readData = symbol<decltype(ZtReadData)>(library, "ZtReadData");
    auto* updateDeviceList = symbol<decltype(ZtUpdateDeviceList)>(library, "ZtUpdateDeviceList");
    ASSERT_EQ(updateDeviceList(), 0);
    ASSERT_EQ(getDeviceCount(), 1);

    testbed.plug(testing::makeInstrument(INSTRUMENT_VENDOR_ID, 0x0022, "004714"), 4, 3);
    EXPECT_TRUE(eventually([&] { return getDeviceCount() == 2; })) << "arrival not listed";

    int32_t handle = 0;
    ASSERT_EQ(openDevice("USB::0x5C1B::0x21::4713", &handle), 0);
    ASSERT_EQ(setAttribute(handle, ZT_ATTR_TIMEOUT, 8000), 0);
    std::future<ZtStatus> read = std::async(std::launch::async, [&] {
        std::vector<uint8_t> buffer(64);
        return readData(handle, 7, buffer.data(), static_cast<int32_t>(buffer.size()));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the read is waiting now
    testbed.unplug(3);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(6)), std::future_status::ready)
        << "the read did not end with the removal";
    const ZtStatus status = read.get();
    EXPECT_TRUE(status == ZT_ERROR_TIMEOUT || status == ZT_ERROR_DEVICE_DISCONNECTED) << status;
    EXPECT_TRUE(eventually([&] { return getDeviceCount() == 1; })) << "removal not listed";

    auto mutex = platform::NamedMutex::openOrCreate("210000004713");
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->wait(100), platform::WaitOutcome::Gained) << "the read kept the mutex";
    mutex->release();
    dlclose(library);
}

// Two host processes, each with its own emulation of one instrument, share it as on a real
// bus: the second one's bulk read holds the machine-wide access mutex, so the first one's
// register read times out at the barrier, and works again once the second one is done. The
// second host is the helper program tarvek_host_loop.
constexpr const char* kSharedSerial = "004715";
constexpr const char* kSharedResource = "USB::0x5C1B::0x21::4715";

struct LoadedLibrary {
    void* handle = nullptr;
    decltype(&ZtOpenDevice) openDevice = nullptr;
    decltype(&ZtGetRegister) getRegister = nullptr;
};

LoadedLibrary loadOnEmulatedInstrument(testing::UsbfsTestbed& testbed) {
    ::setenv("TARVEK_MACHINE_REGISTRY", "/nonexistent/tarvek-test/machine.reg", 1);
    ::unsetenv("TARVEK_SIMULATION");
    auto instrument = testing::makeInstrument(INSTRUMENT_VENDOR_ID, 0x0021, kSharedSerial);
    uint8_t value[2] = {1, 2};
    (void)instrument->control({0x40, 0x35, 0x10, 0, 2}, value);  // register 0x10 exists
    testbed.plug(instrument, 3, 2);
    warmUpEmulation();
    LoadedLibrary library;
    library.handle = dlopen(TARVEK64_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library.handle != nullptr) {
        library.openDevice = symbol<decltype(ZtOpenDevice)>(library.handle, "ZtOpenDevice");
        library.getRegister = symbol<decltype(ZtGetRegister)>(library.handle, "ZtGetRegister");
    }
    return library;
}

// Reads `from` until `line` arrives; false at its end.
bool awaitLine(int from, const std::string& line, std::string& seen) {
    char chunk[256];
    for (ssize_t n;
         seen.find(line) == std::string::npos && (n = read(from, chunk, sizeof chunk)) > 0;) {
        seen.append(chunk, static_cast<std::size_t>(n));
    }
    return seen.find(line) != std::string::npos;
}

TEST(LibusbPublicApiTest, AnotherHostsWaitingReadGivesWayToARegisterRead) {
    testing::UsbfsTestbed testbed;
    const LoadedLibrary library = loadOnEmulatedInstrument(testbed);
    ASSERT_NE(library.handle, nullptr) << dlerror();
    int32_t handle = 0;
    ASSERT_EQ(library.openDevice(kSharedResource, &handle), 0);

    int input[2];
    int output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    const pid_t second = fork();
    if (second == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        // Its umockdev folder goes inside ours, removed with our testbed.
        ::setenv("TMPDIR", testbed.claimsFolder().c_str(), 1);
        execl(TARVEK_HOST_LOOP, "tarvek_host_loop", TARVEK64_PATH, "emulated",
              testbed.claimsFolder().c_str(), kSharedSerial, "hold-read",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    std::string seen;
    ASSERT_TRUE(awaitLine(output[0], "ready\n", seen)) << seen;
    ASSERT_EQ(write(input[1], "g", 1), 1);
    ASSERT_TRUE(awaitLine(output[0], "holding\n", seen)) << seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its read has begun

    // The other host's read only waits for a reply: it gives way, the access mutex and the
    // interface claim, to the register read, and waits on afterwards (it expects its own
    // time-out at the end).
    uint8_t value[4] = {};
    EXPECT_EQ(library.getRegister(handle, 0x10, 0, value, sizeof value), 2);
    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    close(input[1]);
    close(output[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second host failed";
    EXPECT_EQ(library.getRegister(handle, 0x10, 0, value, sizeof value), 2);
    dlclose(library.handle);
}

}  // namespace
}  // namespace tarvek::transport::libusb
