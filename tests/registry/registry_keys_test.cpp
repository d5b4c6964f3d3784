// Key and value operations of the registry over hive files. Catches: letter case that
// matches wrongly or is not kept, subkeys enumerated out of the registry's order, values out
// of write order, backslash paths not nested, wrong longest lengths, deletes that remove keys
// with subkeys, a queryValue that overruns or touches the caller's buffer, names the registry
// refuses being half created, a missing hive not read as empty, stale keys that still work,
// changes not seen by a second process's view of the file, and wrong hive paths.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <optional>

#include "platform/registry/registry.h"
#include "tests/registry/key_names.h"
#include "tests/registry/temp_folder.h"
#include "tests/test_names.h"

namespace tarvek::registry {
namespace {

using tarvek::testing::PrintTo;
using tarvek::testing::RowName;

using test::TempFolder;
using Bytes = std::vector<uint8_t>;

// Fresh registry for each test. The user hive sits two folders deep in an empty folder, yet writes
// to it succeed under CreateMissing.
class RegistryKeys : public ::testing::Test {
  protected:
    // Returns whatever createKey produced even on failure; the EXPECT records the path and the
    // test goes on.
    Key create(const Key& parent, std::string_view path) {
        Key key;
        EXPECT_EQ(registry.createKey(parent, path, key), REG_OK) << path;
        return key;
    }
    // Stores text as REG_SZ with its terminating zero, so "MX-4" takes 5 bytes. An ASSERT in a
    // void helper ends only the helper, not the calling test.
    void setText(const Key& key, std::string_view name, std::string_view text) {
        std::string data(text);
        ASSERT_EQ(
            registry.setValue(key, name, REG_SZ, reinterpret_cast<const uint8_t*>(data.c_str()),
                              static_cast<uint32_t>(data.size() + 1)),
            REG_OK);
    }
    std::vector<std::string> subKeyNames(const Key& key) {
        return test::subKeyNames(registry, key);
    }
    // Asks for the size with a null buffer first, then reads exactly that many bytes. An absent
    // value and a failed read both give nullopt, so one EXPECT_EQ compares presence and contents.
    std::optional<Bytes> value(const Key& key, std::string_view name) {
        uint32_t size = 0;
        if (registry.queryValue(key, name, nullptr, size) != REG_OK)
            return std::nullopt;
        Bytes data(size);
        if (registry.queryValue(key, name, data.data(), size) != REG_OK)
            return std::nullopt;
        return data;
    }

    // Declaration order matters: the registry's paths come from folder, and user and machine come
    // from registry.
    TempFolder folder;
    Registry registry{folder / "machine.reg", folder / "config/kestrane/user.reg",
                      Registry::UserFolder::CreateMissing};
    Key user = registry.root(Root::CurrentUser);
    Key machine = registry.root(Root::LocalMachine);
};

// Each level of the path opens in any case, and createKey on an existing path in other letters
// returns REG_OK and leaves the first spellings "SOFTWARE" and "Scope".
TEST_F(RegistryKeys, NamesMatchInAnyCaseAndKeepTheirFirstCase) {
    const Key scope = create(user, "SOFTWARE\\Kestrane\\Tarvek\\Scope");
    setText(scope, "ModelName", "MX-4");

    Key opened;
    ASSERT_EQ(registry.openKey(user, "software\\KESTRANE\\tarvek\\sCOPE", opened), REG_OK);
    EXPECT_EQ(value(opened, "modelname"), value(scope, "ModelName"));

    Key again;
    ASSERT_EQ(registry.createKey(user, "Software\\kestrane\\TARVEK\\SCOPE", again), REG_OK);
    Key tarvek;
    ASSERT_EQ(registry.openKey(user, "SOFTWARE\\Kestrane\\Tarvek", tarvek), REG_OK);
    EXPECT_EQ(subKeyNames(tarvek), std::vector<std::string>{"Scope"});
    EXPECT_EQ(subKeyNames(user), std::vector<std::string>{"SOFTWARE"});
}

// Worked pairs: "aB" before "a_" because 'B' (0x42) precedes '_' (0x5F); "Zed" before "zz" because
// 'E' precedes 'Z'; "1" (0x31) before every letter.
TEST_F(RegistryKeys, SubkeysEnumerateInTheRegistrysCaseInsensitiveOrder) {
    for (const char* name : {"b", "zz", "A", "aB", "a_", "C", "Zed", "\xe9t\xe9", "1"}) {
        create(user, name);
    }
    // Letters compare as upper case, so "_" (0x5F) sorts after every letter; bytes over 0x7F
    // sort last.
    EXPECT_EQ(subKeyNames(user),
              (std::vector<std::string>{"1", "A", "aB", "a_", "b", "C", "Zed", "zz", "\xe9t\xe9"}));
    std::string name;
    // Nine keys take indices 0 to 8, so 9 is the first index past the end.
    EXPECT_EQ(registry.enumKey(user, 9, name), REG_NO_MORE_ITEMS);
}

// Writing "MODELNAME" finds "ModelName" and replaces only its data, so the value keeps its
// position and its first spelling.
TEST_F(RegistryKeys, ValuesKeepTheirFirstWriteOrderAndNameCase) {
    const Key key = create(user, "K");
    setText(key, "ModelName", "one");
    setText(key, "ModuleResource", "two");
    setText(key, "BoxResource", "three");
    setText(key, "MODELNAME", "four");  // replaces in place

    std::vector<std::string> names;
    std::string name;
    uint32_t type = 0;
    Bytes data;
    for (uint32_t i = 0; registry.enumValue(key, i, name, type, data) == REG_OK; ++i) {
        names.push_back(name);
        EXPECT_EQ(type, REG_SZ);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ModelName", "ModuleResource", "BoxResource"}));
    EXPECT_EQ(value(key, "modelname"), (Bytes{'f', 'o', 'u', 'r', 0}));
    // Three values, so index 3 is past the end.
    EXPECT_EQ(registry.enumValue(key, 3, name, type, data), REG_NO_MORE_ITEMS);
}

TEST_F(RegistryKeys, BackslashPathsNestAndEmptyPathOpensTheKeyItself) {
    const Key inner = create(user, "A\\B\\C");
    setText(inner, "V", "deep");

    Key a;
    ASSERT_EQ(registry.openKey(user, "a", a), REG_OK);
    EXPECT_EQ(subKeyNames(a), std::vector<std::string>{"B"});
    Key viaA;
    // A relative path from an opened subkey, in other letters.
    ASSERT_EQ(registry.openKey(a, "b\\c", viaA), REG_OK);
    EXPECT_EQ(value(viaA, "V"), value(inner, "V"));
    Key self;
    // An empty path opens the same key again.
    ASSERT_EQ(registry.openKey(inner, "", self), REG_OK);
    EXPECT_EQ(value(self, "V"), value(inner, "V"));

    Key missing;
    EXPECT_EQ(registry.openKey(user, "A\\X\\C", missing), REG_NOT_FOUND);
    // A doubled backslash is an empty level, which is not skipped, so the path does not reach A\B.
    EXPECT_EQ(registry.openKey(user, "A\\\\B", missing), REG_NOT_FOUND);
    // A failed open leaves the out key not open.
    EXPECT_FALSE(missing.isOpen());
}

// Longest lengths are maxima over the entries: subkey names 2 and 6 give 6; value names "Name"
// (4), "LongerName" (10) and the unnamed value "" (0) give 10; data of 13, 0 and 4 bytes gives 13.
// The unnamed value counts toward valueCount.
TEST_F(RegistryKeys, QueryInfoReportsCountsAndLongestLengths) {
    const Key key = create(user, "Store");
    create(key, "ab");
    create(key, "abcdef");
    setText(key, "Name", "twelve chars");  // 13 bytes with its zero
    // Null data is accepted when the size is 0.
    ASSERT_EQ(registry.setValue(key, "LongerName", REG_BINARY, nullptr, 0), REG_OK);
    const std::array<uint8_t, 4> dword{1, 0, 0, 0};
    ASSERT_EQ(registry.setValue(key, "", REG_DWORD, dword.data(), 4), REG_OK);

    KeyInfo info;
    ASSERT_EQ(registry.queryInfo(key, info), REG_OK);
    EXPECT_EQ(info.subKeyCount, 2u);
    EXPECT_EQ(info.maxSubKeyNameLength, 6u);
    EXPECT_EQ(info.valueCount, 3u);
    EXPECT_EQ(info.maxValueNameLength, 10u);
    EXPECT_EQ(info.maxValueDataLength, 13u);
}

TEST_F(RegistryKeys, QueryValueNeverWritesPastOrIntoTheBufferWhenItMustNot) {
    const Key key = create(user, "K");
    setText(key, "Text", "hello");  // 6 bytes

    std::array<uint8_t, 8> buffer;
    buffer.fill(0xAA);
    uint32_t size = 5;
    uint32_t type = 99;
    // The buffer of 5 is short of the 6 needed, so the call answers REG_MORE_DATA, reports 6 in
    // size and leaves the buffer untouched.
    EXPECT_EQ(registry.queryValue(key, "Text", buffer.data(), size, &type), REG_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buffer[0], 0xAA);

    size = 8;
    type = 99;
    // For an absent value, size, type and every byte of the buffer stay as the caller set them.
    EXPECT_EQ(registry.queryValue(key, "Absent", buffer.data(), size, &type), REG_NOT_FOUND);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, 99u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; }));

    // An exact size of 6 is enough; buffer[6] keeps 0xAA, so nothing past the data is written.
    size = 6;
    ASSERT_EQ(registry.queryValue(key, "text", buffer.data(), size, &type), REG_OK);
    EXPECT_EQ(type, REG_SZ);
    // Reading it as a C string relies on the stored terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), "hello");
    EXPECT_EQ(buffer[6], 0xAA);
}

// Paths are relative to the key and match in any case. A key that still has a subkey answers
// REG_ACCESS_DENIED and stays, so a tree is removed from the bottom up.
TEST_F(RegistryKeys, DeleteRemovesOnlyKeysWithoutSubkeys) {
    const Key store = create(user, "Store");
    create(store, "Parent\\Child");
    create(store, "Leaf");

    EXPECT_EQ(registry.deleteKey(store, "Absent"), REG_NOT_FOUND);
    EXPECT_EQ(registry.deleteKey(store, "PARENT"), REG_ACCESS_DENIED);
    EXPECT_EQ(subKeyNames(store), (std::vector<std::string>{"Leaf", "Parent"}));
    EXPECT_EQ(registry.deleteKey(store, "parent\\child"), REG_OK);
    EXPECT_EQ(registry.deleteKey(store, "leaf"), REG_OK);
    EXPECT_EQ(registry.deleteKey(store, "Parent"), REG_OK);
    EXPECT_TRUE(subKeyNames(store).empty());
    // An empty path is refused instead of deleting store itself.
    EXPECT_EQ(registry.deleteKey(store, ""), REG_INVALID_PARAMETER);
}

// The new name must be one non-empty level, and a name that equals a sibling's in any case gives
// REG_ALREADY_EXISTS. Every refused rename leaves enumeration as it was.
TEST_F(RegistryKeys, RenameMovesAKeyWithEverythingBelowItOrNothing) {
    const Key store = create(user, "Store");
    setText(create(store, "Scope"), "ModuleResource", "USB::0x5C1B::0x0021::004711");
    setText(create(store, "Scope\\Channel"), "Gain", "2");
    create(store, "Meter");

    EXPECT_EQ(registry.renameKey(store, "Absent", "New"), REG_NOT_FOUND);
    EXPECT_EQ(registry.renameKey(store, "Scope", "METER"), REG_ALREADY_EXISTS);
    EXPECT_EQ(registry.renameKey(store, "Scope", "A\\B"), REG_INVALID_PARAMETER);
    EXPECT_EQ(registry.renameKey(store, "Scope", ""), REG_INVALID_PARAMETER);
    EXPECT_EQ(subKeyNames(store), (std::vector<std::string>{"Meter", "Scope"}));

    // The old name matches in any case; the subkeys and values of Scope move with it, as the read
    // of Bench\Channel shows.
    ASSERT_EQ(registry.renameKey(store, "scope", "Bench"), REG_OK);
    EXPECT_EQ(subKeyNames(store), (std::vector<std::string>{"Bench", "Meter"}));
    Key moved;
    ASSERT_EQ(registry.openKey(store, "Bench\\Channel", moved), REG_OK);
    EXPECT_EQ(value(moved, "Gain"), (Bytes{'2', 0}));

    // A change of letter case alone, beyond ASCII too.
    ASSERT_EQ(registry.renameKey(store, "Bench", "BENCH"), REG_OK);
    // Enumeration is re-sorted after a rename, so the renamed key can change place.
    EXPECT_EQ(subKeyNames(store), (std::vector<std::string>{"BENCH", "Meter"}));
    ASSERT_EQ(registry.renameKey(store, "meter", "Ärger"), REG_OK);
    // "ärger" matches the key's own name "Ärger"; a rename that changes only letter case must not
    // count as a clash with itself.
    ASSERT_EQ(registry.renameKey(store, "ärger", "ÄRGER"), REG_OK);
    EXPECT_EQ(subKeyNames(store), (std::vector<std::string>{"BENCH", "ÄRGER"}));
}

// scope is a handle taken before the delete. Every operation through it answers REG_KEY_DELETED,
// and none of them may re-create the key, writes included.
TEST_F(RegistryKeys, AKeyDeletedMeanwhileAnswersKeyDeleted) {
    const Key scope = create(user, "Store\\Scope");
    Key store;
    ASSERT_EQ(registry.openKey(user, "Store", store), REG_OK);
    ASSERT_EQ(registry.deleteKey(store, "Scope"), REG_OK);

    KeyInfo info;
    Key sub;
    std::string name;
    uint32_t size = 0;
    const uint8_t byte = 1;
    EXPECT_EQ(registry.queryInfo(scope, info), REG_KEY_DELETED);
    EXPECT_EQ(registry.openKey(scope, "", sub), REG_KEY_DELETED);
    EXPECT_EQ(registry.createKey(scope, "X", sub), REG_KEY_DELETED);
    EXPECT_EQ(registry.enumKey(scope, 0, name), REG_KEY_DELETED);
    EXPECT_EQ(registry.queryValue(scope, "V", nullptr, size), REG_KEY_DELETED);
    EXPECT_EQ(registry.setValue(scope, "V", REG_BINARY, &byte, 1), REG_KEY_DELETED);
    EXPECT_EQ(subKeyNames(store), std::vector<std::string>{});  // nothing came back
}

// A path that createKey must refuse as a whole.
struct RefusedNameCase {
    const char* label;
    std::string path;
};

// Keeps the fixture so that each row gets a fresh registry and folder.
class RefusedKeyName : public RegistryKeys,
                       public ::testing::WithParamInterface<RefusedNameCase> {};

// Snapshots the user hive after Store exists, then requires the refused call to leave the file
// byte-for-byte the same and the key not open, so earlier valid levels such as "New" were not
// written before the bad level was found.
TEST_P(RefusedKeyName, CreatesNothing) {
    create(user, "Store");
    const std::string before = test::readFile(registry.hivePath(Root::CurrentUser));
    Key key;
    EXPECT_EQ(registry.createKey(user, GetParam().path, key), REG_INVALID_PARAMETER);
    EXPECT_FALSE(key.isOpen());
    EXPECT_EQ(test::readFile(registry.hivePath(Root::CurrentUser)), before);
}

// In "long_last_level" and "deeper_than_512" every level is valid on its own, so only the last
// level's length or the total depth makes the path invalid.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedKeyName,
    ::testing::Values(RefusedNameCase{"name_of_256", "Store\\" + std::string(256, 'x')},
                      RefusedNameCase{"long_last_level", "New\\Level\\" + std::string(300, 'y')},
                      RefusedNameCase{"newline", "New\\a\nb"},
                      RefusedNameCase{"zero_byte", std::string("New\\a\0b", 7)},
                      RefusedNameCase{"empty_level", "New\\\\b"},
                      RefusedNameCase{"leading_backslash", "\\New"},
                      RefusedNameCase{"deeper_than_512",
                                      [] {
                                          // "k" plus MAX_KEY_DEPTH further "\\k" gives
                                          // MAX_KEY_DEPTH + 1 levels, one over the limit.
                                          std::string path = "k";
                                          for (std::size_t i = 1; i <= MAX_KEY_DEPTH; ++i)
                                              path += "\\k";
                                          return path;
                                      }()}),
    RowName());

// A key name of exactly MAX_KEY_NAME_LENGTH is accepted. Quotes, ']' and bytes 0xFC 0xFF, which
// also mark sections and strings in the hive text, survive a write and a re-read.
TEST_F(RegistryKeys, LongestAllowedNamesAndOddBytesAreKept) {
    const std::string longest(MAX_KEY_NAME_LENGTH, 'L');
    const std::string oddKey = "quote\" ]bracket \xfc\xff";
    const std::string odd = oddKey + " back\\slash";  // backslashes only in value names
    create(user, longest + "\\" + oddKey);
    setText(create(user, longest), odd, odd);

    // A second Registry over the same two files reads only what reached disk.
    Registry second(registry.hivePath(Root::LocalMachine), registry.hivePath(Root::CurrentUser));
    Key key;
    ASSERT_EQ(second.openKey(second.root(Root::CurrentUser), longest, key), REG_OK);
    EXPECT_EQ(subKeyNames(key), std::vector<std::string>{oddKey});
    // setText stored the terminating zero, so the expected bytes end with it.
    const std::string expected = odd + '\0';
    EXPECT_EQ(value(key, odd), Bytes(expected.begin(), expected.end()));
}

// A name containing a newline, a name one over MAX_VALUE_NAME_LENGTH and null data with a size of
// 4 are each refused, and none leaves a value behind.
TEST_F(RegistryKeys, RefusesBadValueNamesAndNullData) {
    const Key key = create(user, "K");
    const uint8_t byte = 1;
    EXPECT_EQ(registry.setValue(key, "a\nb", REG_BINARY, &byte, 1), REG_INVALID_PARAMETER);
    EXPECT_EQ(
        registry.setValue(key, std::string(MAX_VALUE_NAME_LENGTH + 1, 'v'), REG_BINARY, &byte, 1),
        REG_INVALID_PARAMETER);
    EXPECT_EQ(registry.setValue(key, "V", REG_BINARY, nullptr, 4), REG_INVALID_PARAMETER);
    KeyInfo info;
    ASSERT_EQ(registry.queryInfo(key, info), REG_OK);
    EXPECT_EQ(info.valueCount, 0u);
}

TEST_F(RegistryKeys, MissingHiveIsEmptyAndReadsCreateNothing) {
    // Every field is pre-set to 1, so a queryInfo that left the struct unwritten would fail the
    // sum below.
    KeyInfo info{1, 1, 1, 1, 1};
    ASSERT_EQ(registry.queryInfo(machine, info), REG_OK);
    EXPECT_EQ(info.subKeyCount + info.valueCount + info.maxValueDataLength, 0u);
    Key key;
    EXPECT_EQ(registry.openKey(machine, "SOFTWARE\\Kestrane\\Tarvek", key), REG_NOT_FOUND);
    EXPECT_EQ(registry.deleteKey(user, "Absent"), REG_NOT_FOUND);
    // An empty path returns the key itself and writes nothing.
    EXPECT_EQ(registry.createKey(user, "", key), REG_OK);  // nothing to create
    // Neither the machine hive nor the user hive's folder exists afterwards: reads and the empty
    // create leave the disk untouched.
    EXPECT_FALSE(std::filesystem::exists(registry.hivePath(Root::LocalMachine)));
    EXPECT_FALSE(std::filesystem::exists(registry.hivePath(Root::CurrentUser).parent_path()));
}

// A default Key is not open, and every operation through it answers REG_INVALID_HANDLE.
TEST_F(RegistryKeys, ClosedKeyIsAnInvalidHandle) {
    const Key closed;
    Key out;
    KeyInfo info;
    uint32_t size = 0;
    EXPECT_EQ(registry.openKey(closed, "", out), REG_INVALID_HANDLE);
    EXPECT_EQ(registry.createKey(closed, "A", out), REG_INVALID_HANDLE);
    EXPECT_EQ(registry.queryInfo(closed, info), REG_INVALID_HANDLE);
    EXPECT_EQ(registry.queryValue(closed, "", nullptr, size), REG_INVALID_HANDLE);
    EXPECT_EQ(registry.setValue(closed, "", REG_NONE, nullptr, 0), REG_INVALID_HANDLE);
    EXPECT_EQ(registry.deleteKey(closed, "A"), REG_INVALID_HANDLE);
}

// Each root writes its own file, with section headers led by that root's name and strings written
// as "name"="text".
TEST_F(RegistryKeys, TheTwoRootsAreSeparateFilesWithTheirOwnRootNames) {
    setText(create(machine, "SOFTWARE\\Kestrane\\Tarvek"), "Where", "machine");
    setText(create(user, "SOFTWARE\\Kestrane\\Tarvek"), "Where", "user");

    const std::string machineText = test::readFile(registry.hivePath(Root::LocalMachine));
    const std::string userText = test::readFile(registry.hivePath(Root::CurrentUser));
    EXPECT_NE(machineText.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek]\n"
                               "\"Where\"=\"machine\"\n"),
              std::string::npos);
    EXPECT_NE(userText.find("[HKEY_CURRENT_USER\\SOFTWARE\\Kestrane\\Tarvek]\n"
                            "\"Where\"=\"user\"\n"),
              std::string::npos);
    EXPECT_EQ(userText.find("HKEY_LOCAL_MACHINE"), std::string::npos);
}

// No state is cached between calls; each one reads the file.
TEST_F(RegistryKeys, EveryOperationSeesTheFileAsItIsNow) {
    const Key key = create(machine, "SOFTWARE\\Kestrane\\Tarvek");
    setText(key, "SnoozeTimer", "x");
    EXPECT_TRUE(value(key, "SnoozeTimer").has_value());

    // Another program rewrites the hive in place.
    test::writeFile(registry.hivePath(Root::LocalMachine),
                    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek]\n"
                    "\"SnoozeTimer\"=dword:00000005\n");
    // The rewritten value is a DWORD, read as four little-endian bytes: 5 gives {5, 0, 0, 0}.
    EXPECT_EQ(value(key, "SnoozeTimer"), (Bytes{5, 0, 0, 0}));

    std::filesystem::remove(registry.hivePath(Root::LocalMachine));
    KeyInfo info;
    // With the file gone, a key below the root no longer exists, while a root whose hive is
    // missing from the start reads as empty, as the missing-hive test shows.
    EXPECT_EQ(registry.queryInfo(key, info), REG_KEY_DELETED);
}

// Null in any of the four variables means unset, unlike "" (see empty_xdg_config_home), which is
// set but empty.
struct EnvironmentCase {
    const char* label;
    const char* machine;  // null: unset
    const char* user;
    const char* xdgConfigHome;
    const char* home;
    std::string expectedMachine;
    std::string expectedUser;
};

class HivePathsFromEnvironment : public ::testing::TestWithParam<EnvironmentCase> {
  protected:
    // A null value unsets the variable; any other value overwrites it, since the last argument of
    // setenv is 1.
    static void put(const char* name, const char* value) {
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
};

// The variables are saved, set from the row, read by fromEnvironment and restored before any
// check, so later tests see the environment as it was. A variable that was unset is unset again.
TEST_P(HivePathsFromEnvironment, ChoosesTheDocumentedFiles) {
    const EnvironmentCase& row = GetParam();
    const std::array<const char*, 4> names{"TARVEK_MACHINE_REGISTRY", "TARVEK_USER_REGISTRY",
                                           "XDG_CONFIG_HOME", "HOME"};
    std::array<std::optional<std::string>, 4> saved;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Copied because the pointer from getenv may be invalidated by the setenv and unsetenv
        // calls that follow.
        if (const char* old = std::getenv(names[i]))
            saved[i] = old;
    }
    put(names[0], row.machine);
    put(names[1], row.user);
    put(names[2], row.xdgConfigHome);
    put(names[3], row.home);
    const auto registry = Registry::fromEnvironment();
    for (std::size_t i = 0; i < names.size(); ++i)
        put(names[i], saved[i] ? saved[i]->c_str() : nullptr);

    EXPECT_EQ(registry->hivePath(Root::LocalMachine), row.expectedMachine);
    EXPECT_EQ(registry->hivePath(Root::CurrentUser), row.expectedUser);
}

// The user hive defaults to HOME/.config/kestrane/user.reg. An absolute XDG_CONFIG_HOME replaces
// HOME/.config, an empty or relative one is ignored, and the two TARVEK_ variables replace both
// paths outright.
INSTANTIATE_TEST_SUITE_P(
    Variables, HivePathsFromEnvironment,
    ::testing::Values(
        EnvironmentCase{"defaults", nullptr, nullptr, nullptr, "/home/ann",
                        "/etc/kestrane/machine.reg", "/home/ann/.config/kestrane/user.reg"},
        EnvironmentCase{"xdg_config_home", nullptr, nullptr, "/cfg", "/home/ann",
                        "/etc/kestrane/machine.reg", "/cfg/kestrane/user.reg"},
        EnvironmentCase{"empty_xdg_config_home", nullptr, nullptr, "", "/home/ann",
                        "/etc/kestrane/machine.reg", "/home/ann/.config/kestrane/user.reg"},
        EnvironmentCase{"relative_xdg_config_home", nullptr, nullptr, "cfg", "/home/ann",
                        "/etc/kestrane/machine.reg", "/home/ann/.config/kestrane/user.reg"},
        EnvironmentCase{"both_overridden", "/tmp/m.reg", "/tmp/u.reg", "/cfg", "/home/ann",
                        "/tmp/m.reg", "/tmp/u.reg"}),
    RowName());

}  // namespace
}  // namespace tarvek::registry
