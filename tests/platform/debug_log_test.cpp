// Catches faults in the debug log: a TARVEK_DEBUG value read wrong (a level that leaks into
// other categories, a later entry that does not win, bad input taken for something or not
// refused), a refused value that turns the log on or is not said, and lines that appear below
// their category's level, in another category, or not at all.
#include "platform/debug_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/registry/temp_folder.h"

namespace tarvek::platform {
namespace {

using registry::test::readFile;
using registry::test::TempFolder;

// One-letter aliases keep each expected row of the table below on one line.
constexpr LogLevel O = LogLevel::Off;
constexpr LogLevel E = LogLevel::Error;
constexpr LogLevel W = LogLevel::Warn;
constexpr LogLevel I = LogLevel::Info;
constexpr LogLevel D = LogLevel::Debug;

// One row of the parse table: name becomes the generated test's name, and when levels is empty the
// parse must be refused with errorNames found somewhere in the error text.
struct ParseCase {
    const char* name;
    const char* text;
    std::optional<LogLevels> levels;  // bus, transactions, sharing, names; empty: refused
    const char* errorNames = "";      // a part of the error's text
};

class DebugSettingParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DebugSettingParse, GivesEachCategoryItsLevelOrRefusesTheValue) {
    const ParseCase& c = GetParam();
    const DebugSetting parsed = parseDebugSetting(c.text);
    // ASSERT rather than EXPECT, since the branches below dereference the expected or parsed
    // levels and need both sides to agree on having a value; the streamed error shows why a value
    // meant as good was refused.
    ASSERT_EQ(parsed.levels.has_value(), c.levels.has_value()) << parsed.error;
    if (c.levels) {
        EXPECT_EQ(*parsed.levels, *c.levels);
        EXPECT_EQ(parsed.error, "");
    } else {
        // For refused rows, the expected fragment is usually the offending piece in quotes, such
        // as "\"loud\"" for "bus:loud", so the message must point at the entry that failed.
        EXPECT_NE(parsed.error.find(c.errorNames), std::string::npos) << parsed.error;
        // The message tells how to write a good value.
        EXPECT_NE(parsed.error.find("sharing:debug"), std::string::npos) << parsed.error;
    }
}

// Entries are read left to right and a later one overwrites earlier ones. A bare level sets all
// four categories, so "sharing:debug,warn" ends as W everywhere, while "info,names:debug" gives I,
// I, I, D. Any bad entry refuses the whole value, even after good ones, as in
// "bus:info,names:chatty".
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugSettingParse,
    ::testing::Values(
        ParseCase{"Empty", "", LogLevels{O, O, O, O}},
        ParseCase{"OnlyBlanks", "  ", LogLevels{O, O, O, O}},
        ParseCase{"LevelForAll", "debug", LogLevels{D, D, D, D}},
        ParseCase{"EachLevel", "warn", LogLevels{W, W, W, W}},
        ParseCase{"ErrorLevel", "error", LogLevels{E, E, E, E}},
        ParseCase{"OffForAll", "off", LogLevels{O, O, O, O}},
        ParseCase{"OneCategory", "sharing:debug", LogLevels{O, O, D, O}},
        ParseCase{"TwoCategories", "sharing:debug,bus:info", LogLevels{I, O, D, O}},
        ParseCase{"EveryCategory", "bus:error,transactions:warn,sharing:info,names:debug",
                  LogLevels{E, W, I, D}},
        ParseCase{"CategoryOverLevel", "info,names:debug", LogLevels{I, I, I, D}},
        ParseCase{"LaterLevelWins", "sharing:debug,warn", LogLevels{W, W, W, W}},
        ParseCase{"LaterCategoryWins", "bus:debug,bus:off", LogLevels{O, O, O, O}},
        ParseCase{"BlanksAroundEntries", " bus : info , names:warn ", LogLevels{I, O, O, W}},
        ParseCase{"UnknownLevel", "verbose", std::nullopt, "\"verbose\""},
        ParseCase{"NumberIsNoLevel", "1", std::nullopt, "\"1\""},
        ParseCase{"UpperCaseIsNoLevel", "DEBUG", std::nullopt, "\"DEBUG\""},
        ParseCase{"UnknownCategory", "usb:debug", std::nullopt, "\"usb\""},
        ParseCase{"UnknownLevelOfCategory", "bus:loud", std::nullopt, "\"loud\""},
        ParseCase{"MissingLevel", "bus:", std::nullopt, "\"\""},
        ParseCase{"EmptyEntry", "bus:info,,names:info", std::nullopt, "empty entry"},
        ParseCase{"TrailingComma", "debug,", std::nullopt, "empty entry"},
        ParseCase{"BadAfterGood", "bus:info,names:chatty", std::nullopt, "\"chatty\""}),
    [](const ::testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

// Each test leaves the log as the environment of the test run set it: off.
class DebugLogTest : public ::testing::Test {
  protected:
    // Passing null for both the setting and the file returns the log to off for the next test; the
    // returned message is dropped.
    ~DebugLogTest() override { static_cast<void>(configureDebugLog(nullptr, nullptr)); }
    TempFolder folder;
};

TEST_F(DebugLogTest, ACategoryLogsAtItsLevelAndAboveOnly) {
    const std::string file = (folder / "debug.log").string();
    // An empty returned message means the value was accepted and the file is in use.
    ASSERT_EQ(configureDebugLog("sharing:info,bus:error", file.c_str()), "");

    // Sharing is at info and bus at error, while transactions and names are unlisted and so off,
    // as the OneCategory row shows.
    TARVEK_LOG(Sharing, Debug, "sharing debug %d", 1);
    TARVEK_LOG(Sharing, Info, "sharing info %d", 2);
    TARVEK_LOG(Sharing, Warn, "sharing warn %s", "three");
    TARVEK_LOG(Sharing, Error, "sharing error");
    TARVEK_LOG(Bus, Warn, "bus warn");
    TARVEK_LOG(Bus, Error, "bus error");
    TARVEK_LOG(Transactions, Error, "transactions error");
    TARVEK_LOG(Names, Error, "names error");

    const std::string text = readFile(file);
    // Each written line reads "<category> <level>: <message>" with the format arguments filled in.
    for (const char* present :
         {"sharing info: sharing info 2\n", "sharing warn: sharing warn three\n",
          "sharing error: sharing error\n", "bus error: bus error\n"}) {
        // On failure, the streamed output names the missing line and shows the whole file.
        EXPECT_NE(text.find(present), std::string::npos) << present << " in\n" << text;
    }
    for (const char* absent : {"sharing debug", "bus warn", "transactions", "names"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in\n" << text;
    }
    // One line each, with its process.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    // Each line carries the process tag "tarvek[<pid>]", so lines from several processes in one
    // file can be told apart.
    EXPECT_NE(text.find("tarvek[" + std::to_string(::getpid()) + "]"), std::string::npos);
}

// Only bus is on, so the sharing call must skip its arguments entirely: the check for the
// category's level has to come before ++evaluated runs. The bus debug call then evaluates its
// argument exactly once.
TEST_F(DebugLogTest, ArgumentsAreNotEvaluatedWhileTheLogIsOff) {
    ASSERT_EQ(configureDebugLog("bus:debug", (folder / "debug.log").string().c_str()), "");
    int evaluated = 0;
    TARVEK_LOG(Sharing, Error, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    TARVEK_LOG(Bus, Debug, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 1);
}

TEST_F(DebugLogTest, ARefusedValueIsSaidAndLeavesTheLogOff) {
    const std::string file = (folder / "debug.log").string();
    ::testing::internal::CaptureStderr();
    // A refused value yields a message that quotes the setting as written and is also printed to
    // standard error followed by a newline.
    const std::string said = configureDebugLog("sharing:loud", file.c_str());
    const std::string stderrText = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(said.find("TARVEK_DEBUG=\"sharing:loud\""), std::string::npos) << said;
    EXPECT_EQ(stderrText, said + "\n");
    for (const LogCategory category :
         {LogCategory::Bus, LogCategory::Transactions, LogCategory::Sharing, LogCategory::Names}) {
        EXPECT_FALSE(debugLogEnabled(category, LogLevel::Error));
    }
    TARVEK_LOG(Sharing, Error, "not written");
    // The file is never created, because a refused value does not turn the log on.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(DebugLogTest, AFileThatCannotBeOpenedLeavesTheLogOnStandardError) {
    // The parent folder does not exist, so opening the file fails even though the setting itself
    // is good.
    const std::string file = (folder / "missing-folder" / "debug.log").string();
    ::testing::internal::CaptureStderr();
    const std::string said = configureDebugLog("names:info", file.c_str());
    TARVEK_LOG(Names, Info, "resolved %s", "BenchScope");
    const std::string stderrText = ::testing::internal::GetCapturedStderr();

    // The message names the file setting, and the log still writes to standard error, so names
    // info lines are not lost.
    EXPECT_NE(said.find("TARVEK_DEBUG_FILE"), std::string::npos) << said;
    EXPECT_NE(stderrText.find(said), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("names info: resolved BenchScope\n"), std::string::npos)
        << stderrText;
}

// A 5000-character message still produces exactly two newlines: it is cut so that it stays a
// single line, and the next entry starts on a line of its own.
TEST_F(DebugLogTest, ALongMessageIsCutToOneLine) {
    const std::string file = (folder / "debug.log").string();
    ASSERT_EQ(configureDebugLog("debug", file.c_str()), "");
    const std::string longText(5000, 'x');
    TARVEK_LOG(Bus, Debug, "%s", longText.c_str());
    TARVEK_LOG(Bus, Debug, "after");
    const std::string text = readFile(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text.size();
    EXPECT_NE(text.find("bus debug: after\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvek::platform
