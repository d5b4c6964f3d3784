// Catches faults in the table refresh: a module with two names marked once, a loose match of
// resource strings (letter case, padding), carriers of product 0x0010 listed, entries without
// values dropped, unnamed rows placed by their label instead of their resource string, model
// texts read past the buffer, sessions left open, and a cache read straight from the library.
#include <gtest/gtest.h>

#include "tests/common/fake_library.h"
#include "tests/scanner/temp_hives.h"
#include "tools/common/resource_string.h"
#include "tools/scanner/model/table_refresh.h"

namespace tarvek::scanner {
namespace {

using registry::Root;
using testing::TempHives;
using tools::formatResourceString;
using tools::NameStore;
using tools::testing::FakeLibrary;
using tools::testing::FakeModule;

// Resource strings in the padded, upper-case form the refresh matches on: vendor 0x5C1B, product
// 0x21 with serial 4711, and product 0x22 with serial 4712.
const std::string kScope = "USB::0x5C1B::0x0021::004711";
const std::string kMeter = "USB::0x5C1B::0x0022::004712";

// One stored name. Each value left as nullopt is not written by putName, so an entry can have the
// name's key and nothing in it.
struct Entry {
    std::string name;
    std::optional<std::string> model, module, box;
};

struct RefreshCase {
    const char* label;
    std::vector<Entry> stored;
    std::vector<FakeModule> modules;
    std::vector<std::string> expected;  // rows as "name|instrument|descriptor|connected|datum"
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RefreshCase& c, std::ostream* os) {
    *os << c.label;
}

class Refresh : public ::testing::TestWithParam<RefreshCase> {};

// Joins the first four columns and the module resource with "|". A row with empty columns gives
// "Bare|||NO|", so the expected strings show empty texts exactly.
std::string rowText(const TableRow& row) {
    return row.texts[0] + "|" + row.texts[1] + "|" + row.texts[2] + "|" + row.texts[3] + "|" +
           row.moduleResource;
}

// Writes the case's names into the user hive, fills the cache from the fake library and refreshes
// the table from both. It then checks the rows in table order and that no session was left open.
TEST_P(Refresh, BuildsTheRowsOfStoreAndCache) {
    const RefreshCase& c = GetParam();
    TempHives hives;
    for (const Entry& e : c.stored) {
        hives.putName(Root::CurrentUser, e.name, e.model, e.module, e.box);
    }
    FakeLibrary library;
    library.modules = c.modules;
    // Swallows library failures, so a module that refuses to open shows up only as an Unknown row
    // and does not end the test.
    struct : Notices {
        void libraryFailure(std::string_view) override {}
    } quiet;
    DeviceCache cache;
    // The cache must be filled before the refresh, which takes the module list from the cache.
    ASSERT_EQ(cache.update(library, quiet), ZT_SUCCESS);
    NameStore store(hives.registry());
    InstrumentTable table;
    refreshInstrumentTable(table, store, cache, library);

    std::vector<std::string> rows;
    for (const TableRow& row : table.rows()) {
        rows.push_back(rowText(row));
    }
    EXPECT_EQ(rows, c.expected);
    // Each successful open must be closed. Each row showing kUnknownModel stands for one failed
    // open with nothing to close. In ModuleThatCannotOpen both rows are Unknown, so two fewer
    // closes than opens are expected.
    EXPECT_EQ(
        library.closes, library.opens - [&] {
            int refused = 0;  // failed opens leave nothing to close
            for (const TableRow& row : table.rows()) {
                refused += row.texts[Instrument] == kUnknownModel ? 1 : 0;
            }
            return refused;
        }());
}

// A stored string matches a module only in the exact padded, upper-case form. Otherwise the name
// stays NO and the module gets its own unnamed row. Named rows keep their stored box and take the
// module's model. Unnamed rows sort by resource string: "USB::…" falls between "Alpha" and
// "Voltmeter". Product 0x0010 gets no unnamed row.
INSTANTIATE_TEST_SUITE_P(
    TableRefresh, Refresh,
    ::testing::Values(
        RefreshCase{"EmptyStoreNoModules", {}, {}, {}},
        RefreshCase{"StoredNameNotConnected",
                    {{"Scope", "DS-21", kScope, "USB::0x5C1B::0x0021::000100"}},
                    {},
                    {"Scope|DS-21|USB::0x5C1B::0x0021::000100|NO|" + kScope}},
        RefreshCase{
            "TwoNamesForOneModule",
            {{"Left", "old", kScope, "BoxL"}, {"Right", "old", kScope, "BoxR"}},
            {{0x5C1B, 0x21, 4711, 100, "Scope DS-21", true}},
            {"Left|Scope DS-21|BoxL|YES|" + kScope, "Right|Scope DS-21|BoxR|YES|" + kScope}},
        RefreshCase{"LowerCaseHexDoesNotMatch",
                    {{"Scope", "DS", "USB::0x5c1b::0x0021::004711", "B"}},
                    {{0x5C1B, 0x21, 4711, 0, "DS-21", true}},
                    {"Scope|DS|B|NO|USB::0x5c1b::0x0021::004711",
                     "|DS-21|USB::0x5C1B::0x0021::000000|YES|" + kScope}},
        RefreshCase{"UnpaddedSerialDoesNotMatch",
                    {{"Scope", "DS", "USB::0x5C1B::0x21::4711", "B"}},
                    {{0x5C1B, 0x21, 4711, 0, "DS-21", true}},
                    {"Scope|DS|B|NO|USB::0x5C1B::0x21::4711",
                     "|DS-21|USB::0x5C1B::0x0021::000000|YES|" + kScope}},
        RefreshCase{"Product0x0010Skipped",
                    {{"Carrier", "C", "USB::0x5C1B::0x0010::000001", "B"}},
                    {{0x5C1B, 0x10, 1, 0, "Carrier", true}, {0x5C1B, 0x09, 2, 0, "Box", true}},
                    {"Carrier|C|B|NO|USB::0x5C1B::0x0010::000001",
                     "|Box|USB::0x5C1B::0x0009::000000|YES|USB::0x5C1B::0x0009::000002"}},
        RefreshCase{"EntryWithoutValues",
                    {{"Bare", std::nullopt, std::nullopt, std::nullopt}},
                    {{0x5C1B, 0x21, 4711, 0, "DS-21", true}},
                    {"Bare|||NO|", "|DS-21|USB::0x5C1B::0x0021::000000|YES|" + kScope}},
        RefreshCase{"UnnamedPlacedByResourceString",
                    {{"Alpha", "A", "x", "B"}, {"Voltmeter", "V", "y", "B"}},
                    {{0x5C1B, 0x21, 4711, 0, "DS-21", true}},
                    {"Alpha|A|B|NO|x", "|DS-21|USB::0x5C1B::0x0021::000000|YES|" + kScope,
                     "Voltmeter|V|B|NO|y"}},
        RefreshCase{"NamedRowKeepsStoredBox",
                    {{"Scope", "old", kScope, "USB::0x5C1B::0x0021::000100"}},
                    {{0x5C1B, 0x21, 4711, 200, "DS-21", true}},
                    {"Scope|DS-21|USB::0x5C1B::0x0021::000100|YES|" + kScope}},
        RefreshCase{"ModuleThatCannotOpen",
                    {{"Scope", "DS-21", kScope, "B"}},
                    {{0x5C1B, 0x21, 4711, 0, "DS-21", false}, {0x5C1B, 0x22, 4712, 0, "M", false}},
                    {"Scope|Unknown|B|YES|" + kScope,
                     "|Unknown|USB::0x5C1B::0x0022::000000|YES|" + kMeter}},
        // An emptied label sorts first, so later unnamed rows go below it: cache order.
        RefreshCase{"UnnamedModulesInCacheOrder",
                    {},
                    {{0x5C1B, 0x22, 4712, 0, "M", true}, {0x5C1B, 0x21, 4711, 0, "S", true}},
                    {"|M|USB::0x5C1B::0x0022::000000|YES|" + kMeter,
                     "|S|USB::0x5C1B::0x0021::000000|YES|" + kScope}}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Vendor and product are printed as at least four upper-case hex digits, and the serial as at
// least six decimal digits. For example, 0x21 gives 0x0021 and 4711 gives 004711. A negative
// serial keeps its sign before the padding (-5 gives -000005), and -1 prints as the 32-bit
// 0xFFFFFFFF.
TEST(ResourceString, MatchesTheStoredFormat) {
    EXPECT_EQ(formatResourceString(0x5C1B, 0x21, 4711), "USB::0x5C1B::0x0021::004711");
    EXPECT_EQ(formatResourceString(0x5C1B, 0x12345, 1234567), "USB::0x5C1B::0x12345::1234567");
    EXPECT_EQ(formatResourceString(0x5C1B, 0x21, -5), "USB::0x5C1B::0x0021::-000005");
    EXPECT_EQ(formatResourceString(-1, -1, INT32_MIN), "USB::0xFFFFFFFF::0xFFFFFFFF::-2147483648");
}

// The fake fills all 256 bytes of the model buffer without a terminating zero. readModelText must
// stop at the buffer's end and still close its one session.
TEST(ModelText, StopsAtTheEndOfTheBuffer) {
    FakeLibrary library;
    library.modules = {{0x5C1B, 0x21, 4711, 0, "", true}};
    ASSERT_EQ(library.updateDeviceList(), ZT_SUCCESS);
    library.fillWholeModelBuffer = true;
    EXPECT_EQ(readModelText(library, kScope), std::string(256, 'x'));
    EXPECT_EQ(library.closes, 1);
}

// No device list was loaded, so the open fails. The text is "Unknown" and no close is made.
TEST(ModelText, IsUnknownWhenTheModuleDoesNotOpen) {
    FakeLibrary library;
    EXPECT_EQ(readModelText(library, kScope), "Unknown");
    EXPECT_EQ(library.closes, 0);
}

}  // namespace
}  // namespace tarvek::scanner
