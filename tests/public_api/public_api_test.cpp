// The library as host programs see it: loaded into a process with a simulated bus and a
// machine hive from the environment, driven only through the exports, and unloaded again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/public_api/tarvek_api.h"
#include "tests/transport/simulated_bus_cleanup.h"

namespace tarvek::testing {
namespace {

namespace fs = std::filesystem;

// SERIAL stands for the serial number of the scope: the test process's id, so that the
// machine-wide access mutexes of test processes running side by side never meet.
constexpr const char* kBus = R"(instruments:
  - product: 0x21
    serial: "SERIAL"
    model: "Demo Scope DS-21"
    registers: {"0x0200": [0x34], "0x0010": [1, 2, 3]}
    events:
      - {id: 0x1234, value: 7, qualifier: 3}
  - {product: 0x22, serial: "910002", vendor: 0x1234}
  - {product: 0x09, serial: "910003", slots: {0: SERIAL}, model_serial: 77}
)";

constexpr const char* kMachineHive = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestrane\Tarvek]
"SnoozeTimer"=dword:00000002

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestrane\Tarvek\Scope]
"ModuleResource"="USB::0x5C1B::0x0021::SERIAL"
)";

// Replaces every "SERIAL" with this process's id; 6 is the length of "SERIAL". Each search starts
// again from the front, which ends because the digits of an id never spell "SERIAL". For pid 4242,
// "USB::0x5C1B::0x0021::SERIAL" becomes "USB::0x5C1B::0x0021::4242".
std::string withSerial(std::string text) {
    const std::string serial = std::to_string(getpid());
    for (std::size_t at; (at = text.find("SERIAL")) != std::string::npos;) {
        text.replace(at, 6, serial);
    }
    return text;
}

class PublicApi : public ::testing::Test {
  protected:
    // Everything the library reads at load, the bus file, the machine hive and the three
    // environment variables, must exist before api_.load(). The user hive is only named and is not
    // written here.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tarvek-api-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        scope_ = withSerial("USB::0x5C1B::0x0021::SERIAL");
        writeBus(withSerial(kBus));
        std::ofstream(folder_ / "machine.reg") << withSerial(kMachineHive);
        setenv("TARVEK_SIMULATION", (folder_ / "bus.yaml").c_str(), 1);
        setenv("TARVEK_MACHINE_REGISTRY", (folder_ / "machine.reg").c_str(), 1);
        setenv("TARVEK_USER_REGISTRY", (folder_ / "user.reg").c_str(), 1);
        api_.load();
    }

    // The library is unloaded before the simulated bus objects and the folder are removed, so
    // nothing it still holds is taken from under it.
    void TearDown() override {
        api_.unload();
        // A second host killed on purpose leaves the instrument's mutex abandoned.
        removeSimulatedBusObjects(folder_ / "bus.yaml");
        fs::remove_all(folder_);
    }

    // Writes to a side file and renames it over bus.yaml, so a library that watches the bus file
    // reads either the old or the new contents, never a half-written one.
    void writeBus(const std::string& yaml) {
        std::ofstream(folder_ / "bus.new") << yaml;
        fs::rename(folder_ / "bus.new", folder_ / "bus.yaml");
    }

    // EXPECT rather than ASSERT lets the test go on. A failed open returns handle 0, which later
    // calls then refuse.
    int32_t open(const char* resource) {
        int32_t handle = 0;
        EXPECT_EQ(api_.ZtOpenDevice(resource, &handle), ZT_SUCCESS) << resource;
        return handle;
    }

    // Polls up to 300 times with 10 ms between tries, so it gives up after about 3 seconds. It
    // returns true at the first poll that succeeds.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 300; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    fs::path folder_;
    std::string scope_;  // the scope's resource string
    TarvekApi api_;
};

// The bus has three instruments but only two count; the one with vendor 0x1234 is left out. The
// scope's model number 77 comes from the model_serial of the product 0x09 instrument that holds it
// in slot 0. Index 2 is one past the last of the two, so the first parameter is refused.
TEST_F(PublicApi, ListsOurModulesWithCarrierNumbers) {
    ASSERT_EQ(api_.ZtGetDeviceCount(), 2);
    int32_t vendor = 0, product = 0, serial = 0, model = 0;
    ASSERT_EQ(api_.ZtGetDeviceInfo(0, &vendor, &product, &serial, &model), ZT_SUCCESS);
    EXPECT_EQ(vendor, 0x5C1B);
    EXPECT_EQ(product, 0x21);
    EXPECT_EQ(serial, getpid());
    EXPECT_EQ(model, 77);
    EXPECT_EQ(api_.ZtGetDeviceInfo(2, &vendor, &product, &serial, &model), ZT_ERROR_PARAMETER1);
    // A second ZtLibExit after one init still answers success.
    EXPECT_EQ(api_.ZtLibInit(), ZT_SUCCESS);
    EXPECT_EQ(api_.ZtLibExit(), ZT_SUCCESS);
    EXPECT_EQ(api_.ZtLibExit(), ZT_SUCCESS);
}

// Each attribute is read into 8 bytes filled with 0xEE. The test checks the exact expected bytes
// and that the byte just past them is still 0xEE, so no attribute writes beyond its width. The
// values are little-endian: vendor 0x5C1B gives 1B 5C 00 00 and timeout 0x2710 (10000) gives 10 27
// 00 00.
TEST_F(PublicApi, AttributesWriteExactlyTheirWidth) {
    const int32_t handle = open("scope");
    struct Case {
        int32_t attribute;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {ZT_ATTR_VENDOR_ID, {0x1B, 0x5C, 0, 0}},
        {ZT_ATTR_TIMEOUT, {0x10, 0x27, 0, 0}},
        {ZT_ATTR_COMPLETION_EVENT_ID, {0xFF, 0x67}},
        {ZT_ATTR_SNOOZE_TIMER, {2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 8> bytes;
        bytes.fill(0xEE);
        ASSERT_EQ(api_.ZtGetAttribute(handle, c.attribute, bytes.data()), ZT_SUCCESS);
        std::vector<uint8_t> written(bytes.begin(), bytes.begin() + c.expected.size());
        EXPECT_EQ(written, c.expected) << "attribute " << c.attribute;
        EXPECT_EQ(bytes[c.expected.size()], 0xEE) << "attribute " << c.attribute;
    }
    // Text attributes go into a 256-byte buffer filled with '#', so an untouched byte shows where
    // the written text ends.
    std::array<char, 256> text;
    text.fill('#');
    ASSERT_EQ(api_.ZtGetAttribute(handle, ZT_ATTR_RESOURCE_NAME, text.data()), ZT_SUCCESS);
    // The name written back has a shorter product field ("0x21") than the hive's "0x0021", so the
    // resource string is rewritten into one form.
    EXPECT_EQ(text.data(), withSerial("USB::0x5C1B::0x21::SERIAL"));
    ASSERT_EQ(api_.ZtGetAttribute(handle, ZT_ATTR_MODEL_NAME, text.data()), ZT_SUCCESS);
    EXPECT_STREQ(text.data(), "Demo Scope DS-21");
    text.fill('#');
    ASSERT_EQ(api_.ZtGetAttribute(handle, ZT_ATTR_LIB_REVISION, text.data()), ZT_SUCCESS);
    // The revision text takes 19 bytes with its terminating NUL, and byte 19 must still be '#'.
    // Nothing is written past the terminator.
    EXPECT_EQ(std::string(text.data(), 19), std::string("Rev 5.0.1, 01/2011\0", 19));
    EXPECT_EQ(text[19], '#');
    EXPECT_EQ(api_.ZtSetAttribute(handle, ZT_ATTR_MODEL_NAME, 1), ZT_ERROR_ATTRIBUTE_READ_ONLY);
    // Attribute 15 is not known to the library, which is a different error from read-only.
    EXPECT_EQ(api_.ZtSetAttribute(handle, 15, 1), ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED);
    EXPECT_EQ(api_.ZtCloseDevice(handle), ZT_SUCCESS);
}

// The 3 bytes written to register 0x11 read back as a count of 3, even though the read buffer has
// room for 8.
TEST_F(PublicApi, RegistersEventsAndBulkDataRoundTrip) {
    const int32_t handle = open(scope_.c_str());
    const uint8_t value[3] = {9, 8, 7};
    EXPECT_EQ(api_.ZtSetRegister(handle, 0x11, 2, value, 3), ZT_SUCCESS);
    uint8_t read[8] = {};
    EXPECT_EQ(api_.ZtGetRegister(handle, 0x11, 2, read, sizeof read), 3);
    EXPECT_EQ(std::memcmp(read, value, 3), 0);
    // The status equals the one byte the bus gives register 0x0200.
    EXPECT_EQ(api_.ZtGetStatus(handle), 0x34);

    // The instrument's own event was queued by the polls of the transactions above.
    int32_t id = 0, lParam = 0, wParam = 0;
    // The bus event's value 7 arrives as lParam and its qualifier 3 as wParam.
    EXPECT_EQ(api_.ZtHandleEvent(handle, &id, &lParam, &wParam), ZT_SUCCESS);
    EXPECT_EQ(id, 0x1234);
    EXPECT_EQ(lParam, 7);
    EXPECT_EQ(wParam, 3);
    EXPECT_EQ(api_.ZtFlushEventQueue(handle), ZT_SUCCESS);

    // sizeof block counts the terminating NUL, 12 bytes. The read on the same channel 5 returns
    // exactly that count into a 64-byte buffer.
    const char block[] = "measurement";
    EXPECT_EQ(api_.ZtWriteData(handle, 5, block, sizeof block), ZT_SUCCESS);
    char reply[64] = {};
    EXPECT_EQ(api_.ZtReadData(handle, 5, reply, sizeof reply), static_cast<int32_t>(sizeof block));
    EXPECT_STREQ(reply, block);
    EXPECT_EQ(api_.ZtCloseDevice(handle), ZT_SUCCESS);
}

// Each per-session export is called with handle 0 and with a handle that was opened and then
// closed. Every one must answer ZT_ERROR_INVALID_OBJECT. ZtGetAttribute gets a null output pointer
// and must still give that answer.
TEST_F(PublicApi, EveryPerSessionExportRefusesAnUnknownHandle) {
    int32_t value = 0;
    char buffer[8] = {};
    const std::vector<std::pair<const char*, std::function<ZtStatus(int32_t)>>> calls = {
        {"ZtCloseDevice", [&](int32_t h) { return api_.ZtCloseDevice(h); }},
        {"ZtSetRegister", [&](int32_t h) { return api_.ZtSetRegister(h, 1, 0, buffer, 1); }},
        {"ZtGetRegister", [&](int32_t h) { return api_.ZtGetRegister(h, 1, 0, buffer, 1); }},
        {"ZtSendCommand", [&](int32_t h) { return api_.ZtSendCommand(h, 1); }},
        {"ZtGetStatus", [&](int32_t h) { return api_.ZtGetStatus(h); }},
        {"ZtGetDeviceCaps", [&](int32_t h) { return api_.ZtGetDeviceCaps(h, 1, 0, buffer, 1); }},
        {"ZtReadData", [&](int32_t h) { return api_.ZtReadData(h, 1, buffer, 1); }},
        {"ZtWriteData", [&](int32_t h) { return api_.ZtWriteData(h, 1, buffer, 1); }},
        {"ZtGetAttribute", [&](int32_t h) { return api_.ZtGetAttribute(h, 1, nullptr); }},
        {"ZtSetAttribute", [&](int32_t h) { return api_.ZtSetAttribute(h, 1, 1); }},
        {"ZtHandleEvent", [&](int32_t h) { return api_.ZtHandleEvent(h, &value, &value, &value); }},
        {"ZtFlushEventQueue", [&](int32_t h) { return api_.ZtFlushEventQueue(h); }},
    };
    const int32_t closed = open(scope_.c_str());
    ASSERT_EQ(api_.ZtCloseDevice(closed), ZT_SUCCESS);
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(0), ZT_ERROR_INVALID_OBJECT) << name << " with handle 0";
        EXPECT_EQ(call(closed), ZT_ERROR_INVALID_OBJECT) << name << " with a closed handle";
    }
}

// The library notices on its own that the bus was emptied, with no call to ZtUpdateDeviceList. The
// open session then reports a disconnect, and even its close only reports the disconnect, because
// the handle works again with its user data 99 once the instrument returns.
TEST_F(PublicApi, DeviceListFollowsTheBusBySelfAndSessionsComeBack) {
    const int32_t handle = open(scope_.c_str());
    ASSERT_EQ(api_.ZtSetAttribute(handle, ZT_ATTR_USER_DATA, 99), ZT_SUCCESS);
    writeBus("instruments: []\n");
    ASSERT_TRUE(eventually([&] { return api_.ZtGetDeviceCount() == 0; }));
    EXPECT_EQ(api_.ZtGetStatus(handle), ZT_ERROR_DEVICE_DISCONNECTED);
    EXPECT_EQ(api_.ZtCloseDevice(handle), ZT_ERROR_DEVICE_DISCONNECTED);
    writeBus(withSerial(kBus));
    ASSERT_TRUE(eventually([&] { return api_.ZtGetDeviceCount() == 2; }));
    int32_t userData = 0;
    EXPECT_EQ(api_.ZtGetAttribute(handle, ZT_ATTR_USER_DATA, &userData), ZT_SUCCESS);
    EXPECT_EQ(userData, 99);
    EXPECT_EQ(api_.ZtGetStatus(handle), 0x34);
}

// Only the scope's model name contains "Demo", so exactly one match is found. desc gets its
// resource in the short product form. ZtFindNext then has nothing left.
TEST_F(PublicApi, SearchFindsModulesByModelName) {
    char expr[] = "*{Demo}";
    int32_t findList = 0, count = 0;
    char desc[256] = {};
    ASSERT_EQ(api_.ZtFindRsrc(expr, &findList, &count, desc), ZT_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(desc, withSerial("USB::0x5C1B::0x21::SERIAL"));
    EXPECT_EQ(api_.ZtFindNext(findList, desc), ZT_ERROR_RESOURCE_NOT_FOUND);
}

// Two sessions stay open, one by resource and one by the hive name "Scope". After unload, dlopen
// with RTLD_NOLOAD must fail, so no open session keeps the library resident. A fresh load must
// then see the bus and open sessions as before.
TEST_F(PublicApi, UnloadWithOpenSessionsAndLoadAgain) {
    open(scope_.c_str());
    open("Scope");
    api_.unload();
    EXPECT_EQ(dlopen(TARVEK_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the library stayed loaded";
    api_.load();
    EXPECT_EQ(api_.ZtGetDeviceCount(), 2);
    const int32_t handle = open(scope_.c_str());
    EXPECT_EQ(api_.ZtGetStatus(handle), 0x34);
}

// Without TARVEK_SIMULATION the library uses the real libusb bus, which here is expected to have
// no instruments. Because the machine hive is missing, the name "Scope" is an invalid resource
// rather than one that was not found. Nothing at all may be printed to standard output.
TEST(PublicApiWithoutSimulation, LibusbBusWithoutInstrumentsListsNothingAndAnswersCalmly) {
    unsetenv("TARVEK_SIMULATION");
    setenv("TARVEK_MACHINE_REGISTRY", "/nonexistent/machine.reg", 1);
    ::testing::internal::CaptureStdout();
    TarvekApi api;
    api.load();
    EXPECT_EQ(api.ZtUpdateDeviceList(), ZT_SUCCESS);
    EXPECT_EQ(api.ZtGetDeviceCount(), 0);
    int32_t handle = 0;
    EXPECT_EQ(api.ZtOpenDevice("USB::0x5C1B::0x21::1", &handle), ZT_ERROR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(api.ZtOpenDevice("Scope", &handle), ZT_ERROR_INVALID_RESOURCE);
    char desc[256] = {};
    EXPECT_EQ(api.ZtFindRsrc(nullptr, nullptr, nullptr, desc), ZT_ERROR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(api.ZtGetStatus(1), ZT_ERROR_INVALID_OBJECT);
    api.unload();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A simulation path that names a folder: no instruments, and one line on standard error that
// gives the system's reason, as for a missing file.
TEST(PublicApiWithBadSimulation, FolderGivesNoInstrumentsAndOneLineWithTheReason) {
    // The folder is removed before the captured text is compared, so a failed expectation leaves
    // nothing behind. The expected line ends with the system's text for EISDIR.
    const fs::path folder =
        fs::temp_directory_path() / ("tarvek-api-folder-" + std::to_string(getpid()));
    fs::create_directories(folder);
    setenv("TARVEK_SIMULATION", folder.c_str(), 1);
    setenv("TARVEK_MACHINE_REGISTRY", (folder / "machine.reg").c_str(), 1);
    setenv("TARVEK_USER_REGISTRY", (folder / "user.reg").c_str(), 1);
    ::testing::internal::CaptureStderr();
    TarvekApi api;
    api.load();
    EXPECT_EQ(api.ZtUpdateDeviceList(), ZT_SUCCESS);
    EXPECT_EQ(api.ZtGetDeviceCount(), 0);
    api.unload();
    const std::string said = ::testing::internal::GetCapturedStderr();
    fs::remove_all(folder);
    EXPECT_EQ(said, "tarvek: simulated bus: " + folder.string() +
                        ": cannot be read: " + std::strerror(EISDIR) + "\n");
}

// A second host process that holds the instrument's access mutex with a bulk read on a silent
// pipe, until it is killed or its read times out.
class SecondHost {
  public:
    // The child's standard output becomes the write end of the pipe. _exit(127) runs only if execl
    // fails. The parent closes its own write end before reading, so a child that dies without
    // printing gives end of file and a failed expectation instead of a hang.
    SecondHost(const char* resource, int timeoutMs) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            dup2(ready[1], STDOUT_FILENO);
            execl(TARVEK_HOST_PROGRAM, TARVEK_HOST_PROGRAM, resource,
                  std::to_string(timeoutMs).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        char line[16] = {};
        EXPECT_GT(read(ready[0], line, sizeof line - 1), 0);
        EXPECT_STREQ(line, "reading\n");
        close(ready[0]);
        // The host prints before it enters its read; give it time to take the mutex.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // SIGKILL gives the host no chance to release its mutex. waitpid reaps it, and setting pid_ to
    // -1 keeps the destructor from killing it a second time.
    void kill() {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~SecondHost() {
        if (pid_ > 0) {
            kill();
        }
    }

  private:
    pid_t pid_ = -1;
};

// While the second host waits up to 5000 ms on its read, a register read still returns register
// 0x10's three bytes {1, 2, 3}.
TEST_F(PublicApi, SecondProcessWaitingForAReplyGivesWayToRegistersAndCaps) {
    const int32_t handle = open(scope_.c_str());
    SecondHost host(scope_.c_str(), 5000);
    uint8_t value[4] = {};
    EXPECT_EQ(api_.ZtGetRegister(handle, 0x10, 0, value, sizeof value), 3);
    // Capabilities pass no access barrier; only their completion wait needs the instrument.
    ASSERT_EQ(api_.ZtSetAttribute(handle, ZT_ATTR_SKIP_COMPLETION_WAIT, 1), ZT_SUCCESS);
    EXPECT_EQ(api_.ZtGetDeviceCaps(handle, 0x10, 0, value, sizeof value), 3);
}

// The first call after the holder's death reports ZT_ERROR_SYSTEM_ERROR for the abandoned mutex.
// The next call returns the three register bytes, so the mutex is usable again.
TEST_F(PublicApi, HolderKilledLeavesTheMutexAbandonedOnceThenUsable) {
    const int32_t handle = open(scope_.c_str());
    SecondHost host(scope_.c_str(), 5000);
    host.kill();
    uint8_t value[4] = {};
    EXPECT_EQ(api_.ZtGetRegister(handle, 0x10, 0, value, sizeof value), ZT_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(api_.ZtGetRegister(handle, 0x10, 0, value, sizeof value), 3);
}

}  // namespace
}  // namespace tarvek::testing
