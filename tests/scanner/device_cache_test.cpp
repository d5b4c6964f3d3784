// Catches faults in the device cache and the scanner's start: a failed update that clears the
// cache or is not reported, ZtLibExit not called after it, a refused library that still
// updates, and arrays of unequal length.
#include <gtest/gtest.h>

#include "tests/common/fake_library.h"
#include "tests/scanner/temp_hives.h"
#include "tools/scanner/model/device_cache.h"
#include "tools/scanner/model/scanner.h"

namespace tarvek::scanner {
namespace {

using tools::testing::FakeLibrary;

// Records each library failure text so that tests can compare the exact messages and their count.
struct RecordedNotices : Notices {
    void libraryFailure(std::string_view text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

// update copies each module into parallel vectors in list order. A second update with one module
// fewer shrinks each vector, not only size().
TEST(DeviceCache, CopiesTheListedModules) {
    FakeLibrary library;
    RecordedNotices notices;
    library.modules = {{0x5C1B, 0x21, 4711, 100, "A", true}, {0x5C1B, 0x10, 100, 0, "C", true}};
    DeviceCache cache;
    EXPECT_EQ(cache.update(library, notices), ZT_SUCCESS);
    EXPECT_EQ(cache.vendorId, (std::vector<int32_t>{0x5C1B, 0x5C1B}));
    EXPECT_EQ(cache.productId, (std::vector<int32_t>{0x21, 0x10}));
    EXPECT_EQ(cache.serialNumber, (std::vector<int32_t>{4711, 100}));
    EXPECT_EQ(cache.modelSerialNumber, (std::vector<int32_t>{100, 0}));

    library.modules.pop_back();
    EXPECT_EQ(cache.update(library, notices), ZT_SUCCESS);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.modelSerialNumber.size(), 1u);
    EXPECT_TRUE(notices.texts.empty());
}

// After a timed-out update, the cache keeps its earlier contents, ZtLibExit runs once and exactly
// one notice is posted.
TEST(DeviceCache, FailedUpdateKeepsTheCacheAndTellsTheUser) {
    FakeLibrary library;
    RecordedNotices notices;
    library.modules = {{0x5C1B, 0x21, 4711, 100, "A", true}};
    DeviceCache cache;
    ASSERT_EQ(cache.update(library, notices), ZT_SUCCESS);

    library.modules.clear();
    library.updateResult = ZT_ERROR_TIMEOUT;
    EXPECT_EQ(cache.update(library, notices), 0);
    EXPECT_EQ(cache.serialNumber, (std::vector<int32_t>{4711}));
    EXPECT_EQ(library.exits, 1);
    EXPECT_EQ(notices.texts, (std::vector<std::string>{"Could not update Device List!"}));
}

// When init is refused, start returns false before any update and posts one notice.
TEST(ScannerStart, RefusedLibraryEndsBeforeAnyUpdate) {
    FakeLibrary library;
    RecordedNotices notices;
    testing::TempHives hives;
    library.initResult = ZT_ERROR_SYSTEM_ERROR;
    Scanner scanner(library, hives.registry(), notices);
    EXPECT_FALSE(scanner.start());
    EXPECT_EQ(library.updates, 0);
    EXPECT_EQ(notices.texts, (std::vector<std::string>{"Could not initialize Tarvek library!"}));
}

// start succeeds though the first update times out. The name stored in the user hive still gives a
// row, and because the failed update left the cache empty, the row shows "NO" although the fake
// lists the device.
TEST(ScannerStart, FailedFirstUpdateStillShowsStoredNames) {
    FakeLibrary library;
    RecordedNotices notices;
    testing::TempHives hives;
    hives.putName(registry::Root::CurrentUser, "Scope", "DS", "USB::0x5C1B::0x0021::004711", "B");
    library.modules = {{0x5C1B, 0x21, 4711, 0, "DS", true}};
    library.updateResult = ZT_ERROR_TIMEOUT;
    Scanner scanner(library, hives.registry(), notices);
    ASSERT_TRUE(scanner.start());
    scanner.refreshTable();
    ASSERT_EQ(scanner.table().size(), 1u);
    EXPECT_EQ(scanner.table().row(0).texts[Connected], "NO");
    EXPECT_EQ(notices.texts.size(), 1u);
}

}  // namespace
}  // namespace tarvek::scanner
