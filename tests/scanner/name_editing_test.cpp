// Catches faults in the editing flows: a conflict check that heeds letter case or misses the
// empty name, a rename to the same name that writes or refreshes, a rename that deletes the old
// name though the new one was refused, new entries that copy an old entry instead of the row,
// flows that run for an "Unknown" row, and a context menu with the wrong items enabled.
#include <gtest/gtest.h>

#include "tests/common/fake_library.h"
#include "tests/scanner/scripted_dialogs.h"
#include "tests/scanner/temp_hives.h"
#include "tools/scanner/model/scanner.h"

namespace tarvek::scanner {
namespace {

using registry::Root;
using testing::ScriptedDialogs;
using testing::TempHives;
using tools::kStorePath;
using tools::testing::FakeLibrary;

// Module resource of the scope set up in SetUp: vendor 0x5C1B, product 0x21 and its serial 4711
// padded to six digits.
const std::string kScope = "USB::0x5C1B::0x0021::004711";
const std::string kMeter = "USB::0x5C1B::0x0022::004712";
// Box resource of the same module, built from its model serial 100 as 000100; the descriptor
// column shows this one, as kScopeRow does.
const std::string kScopeBox = "USB::0x5C1B::0x0021::000100";

// Drops library-failure reports, so the Scanner can be built with no output sink.
struct NoNotices : Notices {
    void libraryFailure(std::string_view) override {}
};

// Picks the Scanner flow a case runs; Delete opens no dialog, so its scripted answer is never
// read.
enum class Action { Add, Rename, Delete };

struct EditCase {
    const char* label;
    Action action;
    std::string rowLabel;  // the row acted on, found by its Logical Name ("" = unnamed)
    // Reply of the name dialog; nullopt stands for a cancelled dialog.
    std::optional<std::string> answer;
    std::string conflict;  // expected conflict text, or ""
    // Expected return of the flow. When false, the table must still equal the rows from before the
    // flow.
    bool rebuilt;
    std::vector<std::string> rowsAfter;  // "name|instrument|descriptor|connected"
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.label;
}

// Builds a Scanner on temporary stores and the fake library, listed once, so each test starts from
// four rows: Scope, Site, Spare and the unnamed meter.
class EditFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Scope: user name of a connected module. Spare: user name of a module not connected.
        // Site: a machine-wide name of the same not-connected module. One unnamed module.
        hives.putName(Root::CurrentUser, "Scope", "stale", kScope, kScopeBox);
        hives.putName(Root::CurrentUser, "Spare", "Meter MM-1", "USB::0x5C1B::0x0030::000009",
                      "USB::0x5C1B::0x0030::000000");
        hives.putName(Root::LocalMachine, "Site", "Meter MM-1", "USB::0x5C1B::0x0030::000009",
                      "USB::0x5C1B::0x0030::000000");
        // The first module is connected and named Scope in the user store. The second has no
        // stored name, so it gives the single unnamed row.
        library.modules = {{0x5C1B, 0x21, 4711, 100, "Scope DS-21", true},
                           {0x5C1B, 0x22, 4712, 0, "Meter MM-2", true}};
        // ASSERT ends SetUp if start() fails, so no test runs on a table that was never filled.
        ASSERT_TRUE(scanner.start());
        scanner.refreshTable();
    }

    // Finds the first row whose label, the Logical Name text, matches; "" finds the one unnamed
    // row. A miss records a failure and falls back to row 0, so the test still finishes.
    std::size_t rowLabelled(const std::string& label) {
        for (std::size_t i = 0; i < scanner.table().size(); ++i) {
            if (scanner.table().row(i).label() == label) {
                return i;
            }
        }
        ADD_FAILURE() << "no row " << label;
        return 0;
    }

    // Joins the four columns with '|' in the layout of EditCase::rowsAfter.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (const TableRow& row : scanner.table().rows()) {
            out.push_back(row.texts[0] + "|" + row.texts[1] + "|" + row.texts[2] + "|" +
                          row.texts[3]);
        }
        return out;
    }

    TempHives hives;
    FakeLibrary library;
    NoNotices notices;
    // Declared after hives, library and notices, so those members already exist when the Scanner
    // is built from them.
    Scanner scanner{library, hives.registry(), notices};
    ScriptedDialogs dialogs;
};

class EditFlows : public EditFixture, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditFlows, ChangeStoreAndTableAsTheFlowSays) {
    const EditCase& c = GetParam();
    const std::size_t row = rowLabelled(c.rowLabel);
    const std::vector<std::string> before = rows();
    // One answer for the one dialog a flow may open; Delete leaves it unread.
    dialogs.answers.push_back(c.answer);

    bool rebuilt = false;
    switch (c.action) {
        case Action::Add:
            rebuilt = scanner.addName(row, dialogs);
            break;
        case Action::Rename:
            rebuilt = scanner.renameName(row, dialogs);
            break;
        case Action::Delete:
            rebuilt = scanner.deleteName(row);
            break;
    }
    EXPECT_EQ(rebuilt, c.rebuilt);
    if (c.conflict.empty()) {
        EXPECT_TRUE(dialogs.conflicts.empty());
    } else {
        EXPECT_EQ(dialogs.conflicts, std::vector<std::string>{c.conflict});
    }
    // A flow that reports no rebuild must leave the table as it was.
    EXPECT_EQ(rows(), c.rebuilt ? c.rowsAfter : before);
    // Whatever the outcome, a fresh listing shows what the table shows.
    scanner.refreshTable();
    EXPECT_EQ(rows(), c.rebuilt ? c.rowsAfter : before);
}

// Unnamed rows sort after the S names because an unnamed row is placed by its "USB::..." resource
// string. Product 0x0021 then puts the emptied scope row before this 0x0022 one.
const std::string kUnnamed = "|Meter MM-2|USB::0x5C1B::0x0022::000000|YES";
const std::string kScopeRow = "Scope|Scope DS-21|" + kScopeBox + "|YES";
const std::string kSpareRow = "Spare|Meter MM-1|USB::0x5C1B::0x0030::000000|NO";
const std::string kSiteRow = "Site|Meter MM-1|USB::0x5C1B::0x0030::000000|NO";

// Conflicts ignore letter case: sCoPe and SCOPE both clash with Scope. The empty answer clashes
// too. The 300-character rename gives no conflict text, yet the Scope name stays. Renaming or
// deleting the machine-wide Site leaves the Site row in place, and a rename adds Lab beside it.
INSTANTIATE_TEST_SUITE_P(
    NameEditing, EditFlows,
    ::testing::Values(
        EditCase{"AddEmptyNameConflicts",
                 Action::Add,
                 "",
                 std::string(),
                 "Logical Name \"\" already exists.",
                 false,
                 {}},
        EditCase{"AddUnchangedNameConflicts",
                 Action::Add,
                 "Scope",
                 std::string("Scope"),
                 "Logical Name \"Scope\" already exists.",
                 false,
                 {}},
        EditCase{"AddOtherCaseConflicts",
                 Action::Add,
                 "",
                 std::string("sCoPe"),
                 "Logical Name \"sCoPe\" already exists.",
                 false,
                 {}},
        EditCase{
            "AddSecondNameGivesTwoRows",
            Action::Add,
            "Scope",
            std::string("Bench"),
            "",
            true,
            {"Bench|Scope DS-21|" + kScopeBox + "|YES", kScopeRow, kSiteRow, kSpareRow, kUnnamed}},
        EditCase{
            "AddNameToUnnamedModule",
            Action::Add,
            "",
            std::string("Meter"),
            "",
            true,
            {"Meter|Meter MM-2|USB::0x5C1B::0x0022::000000|YES", kScopeRow, kSiteRow, kSpareRow}},
        EditCase{"AddCancelled", Action::Add, "", std::nullopt, "", false, {}},
        EditCase{"RenameToOtherCaseConflicts",
                 Action::Rename,
                 "Scope",
                 std::string("SCOPE"),
                 "Logical Name \"SCOPE\" already exists.",
                 false,
                 {}},
        EditCase{"RenameToSameNameDoesNothing",
                 Action::Rename,
                 "Scope",
                 std::string("Scope"),
                 "",
                 false,
                 {}},
        EditCase{"RenameMovesTheName",
                 Action::Rename,
                 "Scope",
                 std::string("Bench"),
                 "",
                 true,
                 {"Bench|Scope DS-21|" + kScopeBox + "|YES", kSiteRow, kSpareRow, kUnnamed}},
        EditCase{
            "RenameOfStoredNameNotConnected",
            Action::Rename,
            "Spare",
            std::string("Reserve"),
            "",
            true,
            {"Reserve|Meter MM-1|USB::0x5C1B::0x0030::000000|NO", kScopeRow, kSiteRow, kUnnamed}},
        EditCase{"RenameRefusedKeepsOldName",
                 Action::Rename,
                 "Scope",
                 std::string(300, 'x'),
                 "",
                 true,
                 {kScopeRow, kSiteRow, kSpareRow, kUnnamed}},
        EditCase{"RenameOfMachineNameBringsItBack",
                 Action::Rename,
                 "Site",
                 std::string("Lab"),
                 "",
                 true,
                 {"Lab|Meter MM-1|USB::0x5C1B::0x0030::000000|NO", kScopeRow, kSiteRow, kSpareRow,
                  kUnnamed}},
        EditCase{"DeleteRemovesTheName",
                 Action::Delete,
                 "Spare",
                 std::nullopt,
                 "",
                 true,
                 {kScopeRow, kSiteRow, kUnnamed}},
        EditCase{"DeleteOfMachineNameBringsItBack",
                 Action::Delete,
                 "Site",
                 std::nullopt,
                 "",
                 true,
                 {kScopeRow, kSiteRow, kSpareRow, kUnnamed}},
        EditCase{"DeleteOfConnectedNameLeavesUnnamedRow",
                 Action::Delete,
                 "Scope",
                 std::nullopt,
                 "",
                 true,
                 {kSiteRow, kSpareRow, "|Scope DS-21|" + kScopeBox + "|YES", kUnnamed}}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// The dialog is prefilled from the Scope row. The new Bench entry stores the library's model name,
// not the old entry's "stale" one. readText returns the stored bytes with their terminating zero,
// hence the 12-byte model name and the appended '\0'.
TEST_F(EditFixture, NewEntryTakesItsValuesFromTheRow) {
    dialogs.answers.push_back(std::string("Bench"));
    ASSERT_TRUE(scanner.addName(rowLabelled("Scope"), dialogs));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].logicalName, "Scope");
    EXPECT_EQ(dialogs.shown[0].type, "Scope DS-21");
    EXPECT_EQ(dialogs.shown[0].resourceString, kScopeBox);
    const std::string path = std::string(kStorePath) + "\\Bench";
    EXPECT_EQ(hives.readText(Root::CurrentUser, path, "ModelName"), std::string("Scope DS-21", 12));
    EXPECT_EQ(hives.readText(Root::CurrentUser, path, "ModuleResource"), kScope + '\0');
    EXPECT_EQ(hives.readText(Root::CurrentUser, path, "BoxResource"), kScopeBox + '\0');
}

TEST_F(EditFixture, UnknownRowsAreNotEdited) {
    // A module that cannot be opened shows as "Unknown" after reread. No flow may then open a
    // dialog or a menu for it.
    library.modules[0].openable = false;
    scanner.reread();
    const std::size_t row = rowLabelled("Scope");
    ASSERT_EQ(scanner.table().row(row).texts[Instrument], "Unknown");
    dialogs.answers.push_back(std::string("Other"));
    EXPECT_FALSE(scanner.addName(row, dialogs));
    EXPECT_FALSE(scanner.renameName(row, dialogs));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(scanner.menuFor(row).shown);
}

struct MenuCase {
    const char* label;
    std::optional<std::string> rowLabel;  // nullopt: nothing selected
    ContextMenuState expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.label;
}

class Menu : public EditFixture, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(Menu, OffersTheCommandsThatApply) {
    const MenuCase& c = GetParam();
    // The index of the selected row, or nullopt when nothing is selected.
    const auto state =
        scanner.menuFor(c.rowLabel ? std::optional(rowLabelled(*c.rowLabel)) : std::nullopt);
    EXPECT_EQ(state.shown, c.expected.shown);
    EXPECT_EQ(state.renameEnabled, c.expected.renameEnabled);
    EXPECT_EQ(state.deleteEnabled, c.expected.deleteEnabled);
}

// A stored name keeps rename and delete enabled even when its module is not connected. The unnamed
// row gets the menu with both disabled, and no selection expects the default-constructed state.
INSTANTIATE_TEST_SUITE_P(NameEditing, Menu,
                         ::testing::Values(MenuCase{"NoSelection", std::nullopt, {}},
                                           MenuCase{"UnnamedRow", "", {true, false, false}},
                                           MenuCase{"NamedRow", "Scope", {true, true, true}},
                                           MenuCase{"NotConnected", "Spare", {true, true, true}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace tarvek::scanner
