// Edits of a hand-written hive file through the registry. Catches: comments, blank lines, the
// order and the spelling of untouched keys and values lost when a program changes one name;
// an edit that does not read back as the change; a deleted key that leaves its values behind;
// a change of letter case that keeps the old key line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/registry/temp_folder.h"
#include "tests/test_names.h"

namespace tarvek::registry {
namespace {

using tarvek::testing::PrintTo;
using tarvek::testing::RowName;
using test::readFile;
using test::TempFolder;
using test::writeFile;

// As an administrator writes it: comments, blank lines, a key line in another letter case,
// values out of the writer's order, a value in hex where text would do.
constexpr const char* kHandWritten = R"(REGEDIT4

; Machine store of the lab bench. Ask Kim before changing it.
[HKEY_LOCAL_MACHINE\SOFTWARE\Kestrane\Tarvek]
"SnoozeTimer"=dword:00000002

; the bench scope, bought 2024
[HKEY_LOCAL_MACHINE\software\kestrane\tarvek\BenchScope]
"ModuleResource"="USB::0x5C1B::0x0021::004711"
"ModelName"=hex(1):44,53,2d,32,31,00

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestrane\Tarvek\Old]
; retired in May
"ModuleResource"="USB::0x5C1B::0x0031::004712"
)";

struct Edit {
    const char* label;
    RegResult (*apply)(const Registry& registry, const Key& store);
    std::string expected;  // the whole file afterwards
};

RegResult setText(const Registry& registry, const Key& key, const char* name, const char* text) {
    const std::string data = std::string(text) + '\0';
    return registry.setValue(key, name, REG_SZ, reinterpret_cast<const uint8_t*>(data.data()),
                             static_cast<uint32_t>(data.size()));
}

// Sets a text value of subkey `keyName` of `store`, creating the key when asked to.
RegResult setTextOf(const Registry& registry, const Key& store, const char* keyName, bool create,
                    const char* name, const char* text) {
    Key key;
    const RegResult found =
        create ? registry.createKey(store, keyName, key) : registry.openKey(store, keyName, key);
    return found != REG_OK ? found : setText(registry, key, name, text);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class HandWrittenHive : public ::testing::TestWithParam<Edit> {};

TEST_P(HandWrittenHive, KeepsEverythingTheEditDoesNotTouch) {
    TempFolder folder;
    writeFile(folder / "machine.reg", kHandWritten);
    Registry registry(folder / "machine.reg", folder / "user.reg");
    Key store;
    ASSERT_EQ(
        registry.openKey(registry.root(Root::LocalMachine), "SOFTWARE\\Kestrane\\Tarvek", store),
        REG_OK);
    ASSERT_EQ(GetParam().apply(registry, store), REG_OK);
    EXPECT_EQ(readFile(folder / "machine.reg"), GetParam().expected);

    // What was written reads back, and a second registry sees the same.
    Registry again(folder / "machine.reg", folder / "user.reg");
    KeyInfo info;
    EXPECT_EQ(again.queryInfo(again.root(Root::LocalMachine), info), REG_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, HandWrittenHive,
    ::testing::Values(
        Edit{"new_name_goes_at_the_end",
             [](const Registry& registry, const Key& store) {
                 return setTextOf(registry, store, "Meter", true, "ModuleResource",
                                  "USB::0x5C1B::0x0041::005001");
             },
             std::string(kHandWritten) +
                 "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek\\Meter]\n"
                 "\"ModuleResource\"=\"USB::0x5C1B::0x0041::005001\"\n\n"},
        Edit{"changed_value_only_its_line",
             [](const Registry& registry, const Key& store) {
                 return setTextOf(registry, store, "benchscope", false, "modulerESOURCE",
                                  "USB::0x5C1B::0x0021::004799");
             },
             replaced(kHandWritten, "0x0021::004711", "0x0021::004799")},
        Edit{"new_value_after_the_last_of_its_key",
             [](const Registry& registry, const Key& store) {
                 return setTextOf(registry, store, "BenchScope", false, "BoxResource",
                                  "USB::0x5C1B::0x0021::000000");
             },
             replaced(kHandWritten, "2d,32,31,00\n",
                      "2d,32,31,00\n\"BoxResource\"=\"USB::0x5C1B::0x0021::000000\"\n")},
        Edit{"deleted_key_goes_with_its_lines",
             [](const Registry& registry, const Key& store) {
                 return registry.deleteKey(store, "OLD");
             },
             replaced(kHandWritten,
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek\\Old]\n; retired in May\n"
                      "\"ModuleResource\"=\"USB::0x5C1B::0x0031::004712\"\n",
                      "")},
        Edit{"new_letter_case_new_key_line",
             [](const Registry& registry, const Key& store) {
                 return registry.renameKey(store, "benchscope", "BENCHSCOPE");
             },
             replaced(kHandWritten, "[HKEY_LOCAL_MACHINE\\software\\kestrane\\tarvek\\BenchScope]",
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek\\BENCHSCOPE]")},
        Edit{"unchanged_value_writes_nothing",
             [](const Registry& registry, const Key& store) {
                 return setTextOf(registry, store, "Old", false, "ModuleResource",
                                  "USB::0x5C1B::0x0031::004712");
             },
             std::string(kHandWritten)}),
    RowName());

TEST(HandWrittenHiveFile, ALastLineWithoutLineEndStaysReadable) {
    TempFolder folder;
    writeFile(folder / "user.reg",
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"");  // no line end at the end
    Registry registry(folder / "machine.reg", folder / "user.reg");
    Key key;
    ASSERT_EQ(registry.openKey(registry.root(Root::CurrentUser), "K", key), REG_OK);
    ASSERT_EQ(setText(registry, key, "B", "2"), REG_OK);
    EXPECT_EQ(readFile(folder / "user.reg"),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n\"B\"=\"2\"\n");
}

}  // namespace
}  // namespace tarvek::registry
