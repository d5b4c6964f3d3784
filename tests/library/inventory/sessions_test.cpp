// Opening and closing sessions: resource strings in both spellings, logical names from the
// machine store only, the 256-slot table and handles that do not name a later session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/library/library_fixture.h"
#include "tests/test_names.h"

namespace tarvek::testing {
namespace {

using tarvek::testing::PrintTo;

// Simulated bus; the tests open each instrument by resource strings that spell its product and
// serial in several forms. The 0x22 entry's serial is what a resource serial of 3000000000 becomes
// once kept in 32 bits (3000000000 − 4294967296 = −1294967296), which the large_serial row expects
// back as the canonical name.
constexpr const char* kBus = R"(instruments:
  - {product: 0x21, serial: "004711", model: "Demo Scope"}
  - {product: 0x10, serial: "123", slots: {}, model_serial: 9}
  - {product: 0x22, serial: "-1294967296"}
)";

// Each subkey under the Tarvek key is a logical name whose ModuleResource is a stored resource.
// Scope and the non-ASCII name lead to the same module, Lab\Bench1 is a two-level name, NoResource
// has no resource value, and Gone names a serial that no bus instrument has. SnoozeTimer sits on
// the parent key itself.
constexpr const char* kMachineHive = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestrane\Tarvek]
"SnoozeTimer"=dword:00000003

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestrane\Tarvek\Scope]
"ModelName"="Demo Scope"
"ModuleResource"="USB::0x5C1B::0x0021::004711"
"BoxResource"="USB::0x5C1B::0x0021::000000"

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestrane\Tarvek\ΣΊΣΥΦΟΣ-Ärger]
"ModuleResource"="USB::0x5C1B::0x0021::004711"

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestrane\Tarvek\Lab\Bench1]
"ModuleResource"="USB::0x5C1B::0x0010::000123"

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestrane\Tarvek\NoResource]
"ModelName"="x"

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestrane\Tarvek\Gone]
"ModuleResource"="USB::0x5C1B::0x0021::999"
)";

// This name exists only in the user hive, and the user_hive_only row expects opening it to fail,
// since names come from the machine store alone.
constexpr const char* kUserHive = R"(REGEDIT4

[HKEY_CURRENT_USER\SOFTWARE\Kestrane\Tarvek\Mine]
"ModuleResource"="USB::0x5C1B::0x0021::004711"
)";

class Sessions : public LibraryFixture {
  protected:
    void SetUp() override {
        // Written before start(), which builds the registry over the machine and user files
        // together.
        writeFile("user.reg", kUserHive);
        start(kBus, kMachineHive);
    }

    // Calls openDevice directly rather than the fixture's open(), so a failing status comes back
    // to the test instead of being recorded as a failure.
    ZtStatus tryOpen(const char* name, int32_t* handle) {
        return library_->openDevice(name, handle);
    }

    // Returns the resource name stored in the live session, which is the canonical spelling the
    // rows compare against.
    std::string resourceNameOf(int32_t handle) {
        SessionLink link;
        EXPECT_EQ(library_->resolve(handle, link), ZT_SUCCESS);
        return link.resourceName;
    }
};

struct OpenCase {
    const char* name;
    const char* resource;
    ZtStatus result;
    const char* canonical;  // the session's resource name on success
};

class OpenByName : public Sessions, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenByName, GivesTheStatusAndCanonicalResourceName) {
    const OpenCase& c = GetParam();
    // Seeded with -7 so that a failed open which still writes the handle shows up.
    int32_t handle = -7;
    EXPECT_EQ(tryOpen(c.resource, &handle), c.result);
    if (c.result == ZT_SUCCESS) {
        EXPECT_NE(handle, 0);
        EXPECT_EQ(resourceNameOf(handle), c.canonical);
    } else {
        EXPECT_EQ(handle, -7) << "handle written on failure";
    }
}

// Canonical names drop leading zeros and a trailing ::INSTR: for example,
// USB::0x5C1B::0x0021::004711 becomes USB::0x5C1B::0x21::4711. A string with USB:: anywhere but at
// its start is looked up as a name. The empty name reaches the Tarvek key itself, which has no
// ModuleResource.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenByName,
    ::testing::Values(
        OpenCase{"prefixed", "USB::0x5c1b::0x21::4711", ZT_SUCCESS, "USB::0x5C1B::0x21::4711"},
        OpenCase{"bare", "USB::5C1B::21::4711", ZT_SUCCESS, "USB::0x5C1B::0x21::4711"},
        OpenCase{"stored_form", "USB::0x5C1B::0x0021::004711", ZT_SUCCESS,
                 "USB::0x5C1B::0x21::4711"},
        OpenCase{"trailing_instr", "USB::0x5C1B::0x21::4711::INSTR", ZT_SUCCESS,
                 "USB::0x5C1B::0x21::4711"},
        OpenCase{"large_serial", "USB::0x5C1B::0x22::3000000000", ZT_SUCCESS,
                 "USB::0x5C1B::0x22::-1294967296"},
        OpenCase{"logical_name", "Scope", ZT_SUCCESS, "USB::0x5C1B::0x21::4711"},
        OpenCase{"logical_name_other_case", "sCOPE", ZT_SUCCESS, "USB::0x5C1B::0x21::4711"},
        OpenCase{"logical_name_other_case_beyond_ascii", "σίσυφος-äRGER", ZT_SUCCESS,
                 "USB::0x5C1B::0x21::4711"},
        OpenCase{"backslash_levels", "lab\\BENCH1", ZT_SUCCESS, "USB::0x5C1B::0x10::123"},
        OpenCase{"usb_inside_a_name", "MyUSB::Scope", ZT_ERROR_INVALID_RESOURCE, ""},
        OpenCase{"unknown_name", "Nobody", ZT_ERROR_INVALID_RESOURCE, ""},
        OpenCase{"user_hive_only", "Mine", ZT_ERROR_INVALID_RESOURCE, ""},
        OpenCase{"name_without_resource", "NoResource", ZT_ERROR_INVALID_RESOURCE, ""},
        OpenCase{"name_of_absent_module", "Gone", ZT_ERROR_RESOURCE_NOT_FOUND, ""},
        OpenCase{"absent_module", "USB::0x5C1B::0x21::1", ZT_ERROR_RESOURCE_NOT_FOUND, ""},
        OpenCase{"empty_name_is_the_store_itself", "", ZT_ERROR_INVALID_RESOURCE, ""}),
    RowName());

// The handle pointer is checked before the resource, so two nulls give ZT_ERROR_PARAMETER2 and not
// ZT_ERROR_INVALID_RESOURCE.
TEST_F(Sessions, NullArgumentsAreRefused) {
    int32_t handle = 0;
    EXPECT_EQ(tryOpen("Scope", nullptr), ZT_ERROR_PARAMETER2);
    EXPECT_EQ(tryOpen(nullptr, &handle), ZT_ERROR_INVALID_RESOURCE);
    EXPECT_EQ(tryOpen(nullptr, nullptr), ZT_ERROR_PARAMETER2);
}

// Opening one instrument twice gives two handles. A repeated close and handle 0 are both refused,
// and neither affects the remaining session.
TEST_F(Sessions, TwoOpensGiveTwoHandlesAndClosingOneLeavesTheOther) {
    const int32_t first = open("Scope");
    const int32_t second = open("Scope");
    ASSERT_NE(first, second);
    EXPECT_EQ(library_->closeDevice(first), ZT_SUCCESS);
    EXPECT_EQ(library_->closeDevice(first), ZT_ERROR_INVALID_OBJECT);
    SessionLink link;
    EXPECT_EQ(library_->resolve(second, link), ZT_SUCCESS);
    EXPECT_EQ(library_->closeDevice(0), ZT_ERROR_INVALID_OBJECT);
}

// A handle closed and then followed by a new open must differ from the new one, so a stale handle
// cannot close the session that reuses its slot.
TEST_F(Sessions, ClosedHandleDoesNotNameTheNextSessionInItsSlot) {
    const int32_t first = open("Scope");
    ASSERT_EQ(library_->closeDevice(first), ZT_SUCCESS);
    const int32_t second = open("Scope");
    EXPECT_NE(first, second);
    EXPECT_EQ(library_->closeDevice(first), ZT_ERROR_INVALID_OBJECT);
    EXPECT_EQ(library_->closeDevice(second), ZT_SUCCESS);
}

// The 257th open fails with ZT_ERROR_ALLOCATION. The weak_ptr watches the shared connection
// without holding it, and clearing link drops the test's own reference. If the failed open had
// kept a connection, it would outlive the closes.
TEST_F(Sessions, TableHolds256AndThe257thFailsWithoutKeepingTheDeviceConnected) {
    std::vector<int32_t> handles;
    for (int i = 0; i < 256; ++i) {
        handles.push_back(open("Scope"));
    }
    int32_t handle = 0;
    EXPECT_EQ(tryOpen("Scope", &handle), ZT_ERROR_ALLOCATION);
    SessionLink link;
    ASSERT_EQ(library_->resolve(handles.front(), link), ZT_SUCCESS);
    const std::weak_ptr<transport::UsbDevice> connection = link.usbDevice;
    link = {};
    for (int32_t h : handles) {
        ASSERT_EQ(library_->closeDevice(h), ZT_SUCCESS);
    }
    // Every connect was matched by a release, so the last close let go of the connection.
    EXPECT_TRUE(connection.expired());
}

// The machine hive's dword:00000003 read as 3.
TEST_F(Sessions, SnoozeTimerComesFromTheMachineHive) {
    EXPECT_EQ(library_->snoozeTimer(), 3);
}

struct StoreCase {
    const char* name;
    const char* machineHive;
    int32_t snoozeTimer;
    ZtStatus openByName;
    const char* complaint;  // what standard error says about the hive; "" for nothing
};

class MachineStore : public LibraryFixture, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(MachineStore, GivesTheSettingAndTheNames) {
    const StoreCase& c = GetParam();
    ::testing::internal::CaptureStderr();
    start(kBus, c.machineHive);
    EXPECT_EQ(library_->snoozeTimer(), c.snoozeTimer);
    int32_t handle = 0;
    EXPECT_EQ(library_->openDevice("Scope", &handle), c.openByName);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (*c.complaint == '\0') {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_NE(said.find(c.complaint), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineStore,
    ::testing::Values(
        StoreCase{"missing_setting",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek\\Scope]\n"
                  "\"ModuleResource\"=\"USB::0x5C1B::0x0021::004711\"\n",
                  1, ZT_SUCCESS, ""},
        StoreCase{"negative_setting_is_zero",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek]\n"
                  "\"SnoozeTimer\"=dword:ffffffff\n",
                  0, ZT_ERROR_INVALID_RESOURCE, ""},
        StoreCase{"short_setting_is_ignored",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek]\n"
                  "\"SnoozeTimer\"=hex(4):05,00\n",
                  1, ZT_ERROR_INVALID_RESOURCE, ""},
        StoreCase{"unreadable_store_has_no_names",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek]\n"
                  "\"SnoozeTimer\"=dword:00000007\n[broken\n",
                  1, ZT_ERROR_INVALID_RESOURCE, "machine.reg:5: a key line without closing ]"}),
    RowName());

}  // namespace
}  // namespace tarvek::testing
