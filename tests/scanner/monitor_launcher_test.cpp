// Catches faults in the register monitor's command: the name part given to an unnamed row, a
// name split or quoted into several words, a separator added to the tools folder (or the folder
// text cut), a working directory other than that folder, the Gultan beside the scanner passed
// over without that folder, and a start failure told without the
// program tried or the ways to fix it.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/scanner/temp_hives.h"
#include "tools/scanner/model/monitor_launcher.h"

namespace tarvek::scanner {
namespace {

using registry::Root;

struct LaunchCase {
    const char* label;
    std::optional<std::string> folder;  // "FenwaryDir", nullopt: key missing
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    const char* besideScanner = nullptr;  // a file "Gultan" beside the scanner: "exec", "plain"
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const LaunchCase& c, std::ostream* os) {
    *os << c.label;
}

class Launch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(Launch, BuildsProgramArgumentsAndFolder) {
    const LaunchCase& c = GetParam();
    testing::TempHives hives;
    if (c.folder) {
        hives.putText(Root::CurrentUser, std::string(kToolsKeyPath), "FenwaryDir", *c.folder);
        hives.putText(Root::CurrentUser, std::string(kToolsKeyPath), "Other",
                      std::string(600, 'o'));  // longer data than the folder's
    }
    // The machine hive's key is not the one read.
    hives.putText(Root::LocalMachine, std::string(kToolsKeyPath), "FenwaryDir", "/machine/");
    TableRow row;
    row.texts[LogicalName] = c.name;
    row.moduleResource = "USB::0x5C1B::0x0021::004711";
    const std::filesystem::path scannerFolder = hives.folder() / "bin";
    std::filesystem::create_directories(scannerFolder);
    if (c.besideScanner != nullptr) {
        std::ofstream(scannerFolder / "Gultan") << "#!/bin/sh\n";
        if (std::string_view(c.besideScanner) == "exec") {
            std::filesystem::permissions(scannerFolder / "Gultan",
                                         std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
        }
    }
    const MonitorCommand command = monitorCommand(row, hives.registry(), scannerFolder);
    const std::string program =
        c.program == "BESIDE" ? (scannerFolder / "Gultan").string() : c.program;
    EXPECT_EQ(command.program, program);
    EXPECT_EQ(command.arguments, c.arguments);
    EXPECT_EQ(command.workingDirectory, c.workingDirectory);
}

const std::string kResource = "USB::0x5C1B::0x0021::004711";

INSTANTIATE_TEST_SUITE_P(
    MonitorLauncher, Launch,
    ::testing::Values(
        LaunchCase{"Unnamed",
                   "/opt/fenwary/",
                   "",
                   "/opt/fenwary/Gultan",
                   {"-r", kResource},
                   "/opt/fenwary/"},
        LaunchCase{"Named",
                   "/opt/fenwary/",
                   "Scope1",
                   "/opt/fenwary/Gultan",
                   {"-r", kResource, "-a", "Scope1"},
                   "/opt/fenwary/"},
        LaunchCase{"NameWithQuotesAndBlanksIsOneWord",
                   "/opt/f/",
                   "a \"b\" $(c); d",
                   "/opt/f/Gultan",
                   {"-r", kResource, "-a", "a \"b\" $(c); d"},
                   "/opt/f/"},
        LaunchCase{"FolderWithoutSeparatorIsGlued",
                   "/opt/fenwary",
                   "",
                   "/opt/fenwaryGultan",
                   {"-r", kResource},
                   "/opt/fenwary"},
        LaunchCase{"KeyMissing", std::nullopt, "S", "Gultan", {"-r", kResource, "-a", "S"}, ""},
        // Started by its full path from a prefix off PATH, the scanner did not find the
        // Gultan installed beside it.
        LaunchCase{"KeyMissingTakesGultanBesideTheScanner",
                   std::nullopt,
                   "",
                   "BESIDE",
                   {"-r", kResource},
                   "",
                   "exec"},
        LaunchCase{"KeyMissingSkipsAFileThatCannotRun",
                   std::nullopt,
                   "",
                   "Gultan",
                   {"-r", kResource},
                   "",
                   "plain"},
        LaunchCase{"FolderOfTheKeyComesFirst",
                   "/opt/f/",
                   "",
                   "/opt/f/Gultan",
                   {"-r", kResource},
                   "/opt/f/",
                   "exec"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(MonitorStartFailure, NamesTheProgramAndEveryWayToFixIt) {
    const MonitorCommand onPath{"Gultan", {"-r", kResource}, ""};
    const std::string text = monitorStartFailureText(onPath, "/home/u/.config/kestrane/user.reg");
    for (const char* part :
         {"\"Gultan\"", "PATH", "Install", "FenwaryDir",
          "HKEY_CURRENT_USER\\SOFTWARE\\Kestrane\\Fenwary", "/home/u/.config/kestrane/user.reg"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    const MonitorCommand inFolder{"/opt/fGultan", {"-r", kResource}, "/opt/f"};
    const std::string glued = monitorStartFailureText(inFolder, "u.reg");
    EXPECT_NE(glued.find("\"/opt/fGultan\""), std::string::npos) << glued;
    EXPECT_NE(glued.find("final \"/\""), std::string::npos) << glued;
}

}  // namespace
}  // namespace tarvek::scanner
