// Catches faults in the scanner's store operations: a merge that drops user-only entries or
// fails to bring back a machine-wide name, values copied with the wrong type, a listing that
// loses entries without values, names compared with letter case, values written without their
// terminating zero or in the wrong order, and bad names that crash or corrupt a hive.
#include <gtest/gtest.h>

#include "tests/scanner/temp_hives.h"
#include "tools/common/name_store.h"

namespace tarvek::scanner {
namespace {

using registry::Root;
using testing::TempHives;
using tools::kStorePath;
using tools::NameStore;
using tools::StoredName;

// Exercises NameStore against throwaway user and machine hives from TempHives. Each test seeds
// keys under the store path with putName, putText or putDword, then runs one store operation. It
// checks the outcome through the store's own listing and by reading the raw registry values back.
// The fixture builds a fresh TempHives and a NameStore bound to its registry for every test, so no
// state carries between tests. Expected text values include their terminating zero, so "DS-21"
// reads back as 6 bytes. kStore is the store path as a std::string, so subkey paths can be built
// with +.
const std::string kStore(kStorePath);

class NameStoreTest : public ::testing::Test {
  protected:
    // Reduces the listing to bare names, keeping the order listLogicalNames returns, so a test can
    // compare the whole list in one check.
    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        for (const StoredName& entry : store.listLogicalNames()) {
            names.push_back(entry.name);
        }
        return names;
    }

    // hives must be declared before store: members are built in declaration order, and store is
    // constructed from hives.registry().
    TempHives hives;
    NameStore store{hives.registry()};
};

// The machine hive holds Scope plus a DWORD at the store root, and the user hive holds Mine with
// an extra value. Deleting Scope removes it from the user store only, so a second merge must bring
// it back.
TEST_F(NameStoreTest, MergeBringsBackMachineNamesAndKeepsUserOnes) {
    hives.putName(Root::LocalMachine, "Scope", "DS-21", "USB::0x5C1B::0x0021::004711", "B");
    hives.putDword(Root::LocalMachine, kStore, "SnoozeTimer", 7);
    hives.putName(Root::CurrentUser, "Mine", "M", "R", "B");
    hives.putText(Root::CurrentUser, kStore + "\\Mine", "Extra", "kept");

    store.mergeMachineStore();
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Mine", "Scope"}));

    store.deleteLogicalName("Scope");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Mine"}));
    store.mergeMachineStore();
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Mine", "Scope"}));

    // Extra exists only in the user hive, so the merge must add to the user key rather than
    // replace it. "kept" has 4 letters, which is 5 bytes with its zero.
    EXPECT_EQ(hives.readText(Root::CurrentUser, kStore + "\\Mine", "Extra"),
              std::string("kept", 5));
    // The setting is copied with its type: 4 bytes, not text.
    registry::Key key;
    // The store key is opened directly so that queryValue can report the stored type along with
    // the bytes.
    ASSERT_EQ(hives.registry().openKey(hives.registry().root(Root::CurrentUser), kStore, key),
              registry::REG_OK);
    uint32_t snooze = 0;
    // size starts at 4, the buffer's capacity, which a DWORD fills exactly.
    uint32_t size = sizeof snooze;
    uint32_t type = 0;
    ASSERT_EQ(hives.registry().queryValue(key, "SnoozeTimer", reinterpret_cast<uint8_t*>(&snooze),
                                          size, &type),
              registry::REG_OK);
    EXPECT_EQ(type, registry::REG_DWORD);
    EXPECT_EQ(snooze, 7u);
}

TEST_F(NameStoreTest, MergeCopiesNestedLevelsAndOverwritesUserValues) {
    // Both hives hold the same two-level name. The merge must descend into Slot and replace the
    // user's "Old" with the machine's "Inner" (5 letters, 6 bytes).
    hives.putName(Root::LocalMachine, "Rack\\Slot", "Inner", "R", "B");
    hives.putName(Root::CurrentUser, "Rack\\Slot", "Old", "R", "B");
    store.mergeMachineStore();
    EXPECT_EQ(hives.readText(Root::CurrentUser, kStore + "\\Rack\\Slot", "ModelName"),
              std::string("Inner", 6));
}

TEST_F(NameStoreTest, MissingMachineStoreLeavesUserStoreAlone) {
    hives.putName(Root::CurrentUser, "Mine", "M", "R", "B");
    // With no machine hive on disk, the merge leaves the user list as it was and must not create
    // the machine hive file as a side effect.
    store.mergeMachineStore();
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Mine"}));
    EXPECT_FALSE(std::filesystem::exists(hives.machinePath()));
}

TEST_F(NameStoreTest, ListReadsMissingValuesAsEmptyText) {
    // std::nullopt leaves that value out of the key entirely. The listing must still report the
    // name, with an empty string in place of each absent value.
    hives.putName(Root::CurrentUser, "Bare", std::nullopt, std::nullopt, std::nullopt);
    hives.putName(Root::CurrentUser, "Half", std::nullopt, "USB::0x5C1B::0x0021::000001",
                  std::nullopt);
    const auto names = store.listLogicalNames();
    ASSERT_EQ(names.size(), 2u);
    // Bare is expected to come before Half in the result.
    EXPECT_EQ(names[0].name, "Bare");
    EXPECT_EQ(names[0].modelName, "");
    EXPECT_EQ(names[0].boxResource, "");
    EXPECT_EQ(names[0].moduleResource, "");
    EXPECT_EQ(names[1].moduleResource, "USB::0x5C1B::0x0021::000001");
    EXPECT_EQ(names[1].modelName, "");
}

TEST_F(NameStoreTest, ListShowsOnlyTheFirstLevelOfANestedName) {
    // Rack itself holds no values, only the Slot subkey, so the listing reports Rack with an empty
    // model.
    hives.putName(Root::CurrentUser, "Rack\\Slot", "Inner", "R", "B");
    const auto names = store.listLogicalNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].name, "Rack");
    EXPECT_EQ(names[0].modelName, "");
}

TEST_F(NameStoreTest, EmptyStoreListsNothing) {
    EXPECT_TRUE(store.listLogicalNames().empty());
}

TEST_F(NameStoreTest, ExistenceIgnoresLetterCaseAndCountsTheEmptyName) {
    hives.putName(Root::CurrentUser, "Scope", "M", "R", "B");
    const auto key = store.openUserStore();
    // ASSERT stops the test before *key is used on an empty result.
    ASSERT_TRUE(key);
    EXPECT_TRUE(store.logicalNameExists(*key, "Scope"));
    EXPECT_TRUE(store.logicalNameExists(*key, "SCOPE"));
    // The empty name counts as existing, as does any letter-case variant of Scope; only a
    // different name such as Scope2 does not.
    EXPECT_TRUE(store.logicalNameExists(*key, ""));
    EXPECT_FALSE(store.logicalNameExists(*key, "Scope2"));
}

TEST_F(NameStoreTest, LetterCaseFoldsBeyondAsciiInExistenceAndDeletion) {
    hives.putName(Root::CurrentUser, "Ärger", "M", "R", "B");
    // The stored Greek name ends in Σ while the lower-case query ends in final sigma ς, so the
    // fold must map both σ and ς onto Σ.
    hives.putName(Root::CurrentUser, "ΣΊΣΥΦΟΣ", "M", "R", "B");
    const auto key = store.openUserStore();
    ASSERT_TRUE(key);
    EXPECT_TRUE(store.logicalNameExists(*key, "ärger"));
    EXPECT_TRUE(store.logicalNameExists(*key, "σίσυφος"));
    // Adding an existing name in another case succeeds yet creates no second key: the listing
    // keeps only the stored spelling Ärger.
    EXPECT_TRUE(store.addLogicalName(*key, "ÄRGER", "M2", "R2", "B2"));
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Ärger", "ΣΊΣΥΦΟΣ"}));
    // Deletion folds letter case the same way as the existence check.
    store.deleteLogicalName("σίσυφος");
    EXPECT_EQ(listedNames(), std::vector<std::string>{"Ärger"});
}

TEST_F(NameStoreTest, AddWritesThreeTextsWithTheirZero) {
    const auto key = store.openUserStore();
    ASSERT_TRUE(key);
    ASSERT_TRUE(store.addLogicalName(*key, "Scope", "DS-21", "USB::0x5C1B::0x0021::004711",
                                     "USB::0x5C1B::0x0021::000100"));
    const std::string path = kStore + "\\Scope";
    // Each expected length counts the terminating zero: "DS-21" is 5 letters plus 1, and each
    // 27-character resource string is 28.
    EXPECT_EQ(hives.readText(Root::CurrentUser, path, "ModelName"), std::string("DS-21", 6));
    EXPECT_EQ(hives.readText(Root::CurrentUser, path, "ModuleResource"),
              std::string("USB::0x5C1B::0x0021::004711", 28));
    EXPECT_EQ(hives.readText(Root::CurrentUser, path, "BoxResource"),
              std::string("USB::0x5C1B::0x0021::000100", 28));
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    registry::Key subkey;
    ASSERT_EQ(hives.registry().openKey(*key, "Scope", subkey), registry::REG_OK);
    // The test expects enumValue indices 0 to 2 to yield ModelName, ModuleResource and BoxResource
    // in that order, each typed REG_SZ.
    const char* order[] = {"ModelName", "ModuleResource", "BoxResource"};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(hives.registry().enumValue(subkey, i, name, type, data), registry::REG_OK);
        EXPECT_EQ(name, order[i]);
        EXPECT_EQ(type, registry::REG_SZ);
    }
}

TEST_F(NameStoreTest, DeleteOfAMissingNameOrOfTheEmptyNameChangesNothing) {
    hives.putName(Root::CurrentUser, "Scope", "M", "R", "B");
    // A missing name and the empty name both leave Scope in place, so deleting "" must not remove
    // the store or its entries.
    store.deleteLogicalName("Gone");
    store.deleteLogicalName("");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Scope"}));
    // Deletion folds letter case, so SCOPE removes Scope.
    store.deleteLogicalName("SCOPE");
    EXPECT_TRUE(listedNames().empty());
}

// Names of any content: each is either stored so that it reads back (its first level) or not
// created at all, and both hive files stay readable by a fresh registry.
struct BadName {
    // Becomes the test name suffix through the instantiation's name generator and is printed by
    // PrintTo; gtest accepts only letters, digits and underscores in that suffix.
    const char* label;
    std::string name;
    // The expected return of addLogicalName, and whether listedAs must appear in a fresh listing.
    bool created;
    // The first-level name the listing should show; it differs from name where a backslash splits
    // the key or a zero byte ends it.
    std::string listedAs;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BadName& c, std::ostream* os) {
    *os << c.label;
}

// Joins the store fixture with a parameter, so each BadName case runs on fresh hives.
class BadNames : public NameStoreTest, public ::testing::WithParamInterface<BadName> {};

TEST_P(BadNames, AreStoredWholeOrNotAtAll) {
    const BadName& c = GetParam();
    // Before is an entry already in the hive; if writing the bad name damages the hive text,
    // Before goes missing on reread.
    hives.putName(Root::CurrentUser, "Before", "M", "R", "B");
    const auto key = store.openUserStore();
    ASSERT_TRUE(key);
    // The values also carry quotes and a backslash, so value text is tested for the same
    // characters as the name.
    EXPECT_EQ(
        store.addLogicalName(*key, c.name, "Model \"x\"", "USB::0x5C1B::0x0021::000001", "Box\\1"),
        c.created);

    // A second Registry reads the same two hive files anew, so the checks cover what was written
    // to them.
    registry::Registry reread(hives.machinePath(), hives.userPath());
    NameStore fresh(reread);
    std::vector<std::string> names;
    for (const StoredName& entry : fresh.listLogicalNames()) {
        names.push_back(entry.name);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "Before"), names.end()) << "hive damaged";
    const bool listed = std::find(names.begin(), names.end(), c.listedAs) != names.end();
    EXPECT_EQ(listed, c.created);
    if (c.created) {
        const auto key2 = fresh.openUserStore();
        ASSERT_TRUE(key2);
        // The full name, including any backslash or zero byte, must still be found on the fresh
        // store.
        EXPECT_TRUE(fresh.logicalNameExists(*key2, c.name));
    }
}

// Name255 is stored and Name300 refused, so the length limit lies between 255 and 300 characters.
// Newline is refused, and ZeroByte stores only "cut", the part before the zero byte. Backslash and
// Brackets split at their backslash into a parent key.
INSTANTIATE_TEST_SUITE_P(
    NameStore, BadNames,
    ::testing::Values(
        BadName{"Quotes", "Say \"hi\"", true, "Say \"hi\""},
        BadName{"Backslash", "Rack\\Slot 3", true, "Rack"},
        BadName{"Name255", std::string(255, 'n'), true, std::string(255, 'n')},
        BadName{"Name300", std::string(300, 'n'), false, std::string(300, 'n')},
        BadName{"NonAscii", "\xc3\xa9t\xc3\xa9\xff\x80", true, "\xc3\xa9t\xc3\xa9\xff\x80"},
        BadName{"Brackets", "[HKEY_LOCAL_MACHINE\\X]", true, "[HKEY_LOCAL_MACHINE"},
        BadName{"Newline", "two\nlines", false, "two\nlines"},  // the hive text cannot hold it
        BadName{"ZeroByte", std::string("cut\0off", 7), true, "cut"},
        BadName{"Equals", "a=\"b\"", true, "a=\"b\""}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace tarvek::scanner
