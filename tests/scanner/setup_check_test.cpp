// Catches faults in what the scanner tells about its setup: a simulation file that is missing,
// broken or refused by the library taken as fine, or shown without the library's reason and
// line (or a good one reported), a broken store not named, USB
// instruments without access not counted, an empty listing left unexplained; and in the row
// details: a name of the machine store called personal or the other way round.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/scanner/temp_hives.h"
#include "tools/scanner/model/row_details.h"
#include "tools/scanner/model/setup_check.h"

namespace tarvek::scanner {
namespace {

using registry::Root;
using testing::TempHives;

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct BusFileCase {
    const char* label;
    std::optional<std::string> content;  // nullopt: no file
    std::string problemStart;            // empty: no problem
};

void PrintTo(const BusFileCase& c, std::ostream* os) {
    *os << c.label;
}

class BusFile : public ::testing::TestWithParam<BusFileCase> {};

TEST_P(BusFile, ProblemIsNamed) {
    const BusFileCase& c = GetParam();
    TempHives hives;
    const auto file = hives.folder() / "bus.yaml";
    if (c.content) {
        writeFile(file, *c.content);
    } else if (std::string_view(c.label) == "Folder") {
        std::filesystem::create_directories(file);
    }
    const std::string problem = simulationFileProblem(file);
    if (c.problemStart.empty()) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_EQ(problem.rfind(c.problemStart, 0), 0u) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SetupCheck, BusFile,
    ::testing::Values(
        BusFileCase{"Missing", std::nullopt, "does not exist"},
        BusFileCase{"Good", "instruments:\n  - product: 0x21\n    serial: \"1\"\n", ""},
        BusFileCase{"EmptyFileIsAnEmptyBus", "", ""},
        BusFileCase{"BrokenYaml", "instruments: [\n  - {product: ", "is refused: line "},
        BusFileCase{"InstrumentsNotAList", "instruments: 7\n",
                    "is refused: line 1: instruments: expected a list"},
        BusFileCase{"NotAMap", "- a\n- b\n", "is refused: line 1: expected a map"},
        // What the library refuses although the shape is right: shown with its line and reason.
        BusFileCase{"UnknownKey",
                    "instruments:\n  - product: 0x21\n    serial: \"1\"\n    colour: red\n",
                    "is refused: line 4: unknown key \"colour\""},
        BusFileCase{"ValueOutOfRange",
                    "instruments:\n  - product: 0x21\n    serial: \"1\"\n    slots: {9: 5}\n",
                    "is refused: line 4: slots: 9 is out of range 0..7"},
        BusFileCase{"Folder", std::nullopt, "is refused: cannot be read"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(SetupCheck, BrokenStoresAndMissingSimulationAreProblems) {
    TempHives hives;
    writeFile(hives.userPath(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\n\"x\n");
    const std::string missing = (hives.folder() / "none.yaml").string();
    const SetupFacts facts = gatherSetupFacts(hives.registry(), missing.c_str());
    // The reason and line, as the text mode's listing gives them.
    EXPECT_EQ(facts.userHiveFault, "cannot be parsed: line 3: a key line without closing ]");
    EXPECT_EQ(facts.machineHiveFault, "");
    const std::vector<std::string> problems = setupProblems(facts);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find(missing + " does not exist"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find(hives.userPath().string() + " cannot be parsed: line 3: "),
              std::string::npos)
        << problems[1];
}

// A folder in a store's place is no store file at all: calling it "cannot be parsed" sends the
// user looking for a typo inside a file that does not exist.
TEST(SetupCheck, AStoreThatIsAFolderIsNamedAsSuch) {
    TempHives hives;
    std::filesystem::create_directory(hives.userPath());
    std::filesystem::create_directory(hives.machinePath());
    const SetupFacts facts = gatherSetupFacts(hives.registry(), nullptr, {hives.folder(), {}});
    const std::vector<std::string> problems = setupProblems(facts);
    ASSERT_EQ(problems.size(), 2u);
    for (const std::string& problem : problems) {
        EXPECT_NE(problem.find("is a folder, not a regular file"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("parsed"), std::string::npos) << problem;
    }
    EXPECT_NE(problems[1].find(hives.userPath().string()), std::string::npos) << problems[1];
    const std::string text = emptyListExplanation(facts);
    EXPECT_NE(
        text.find("user store " + hives.userPath().string() + " (is a folder, not a regular file)"),
        std::string::npos)
        << text;
}

TEST(SetupCheck, CountsUsbInstrumentsAndThoseWithoutAccess) {
    TempHives hives;
    UsbPaths usb{hives.folder() / "sys", hives.folder() / "dev"};
    // Two instruments (one whose node exists, one without a node) and a foreign device.
    writeFile(usb.sysfsDevices / "1-1" / "idVendor", "5c1b\n");
    writeFile(usb.sysfsDevices / "1-1" / "busnum", "1\n");
    writeFile(usb.sysfsDevices / "1-1" / "devnum", "4\n");
    writeFile(usb.deviceNodes / "001" / "004", "");
    writeFile(usb.sysfsDevices / "1-2" / "idVendor", "5c1b\n");
    writeFile(usb.sysfsDevices / "1-2" / "busnum", "1\n");
    writeFile(usb.sysfsDevices / "1-2" / "devnum", "5\n");
    writeFile(usb.sysfsDevices / "1-3" / "idVendor", "1d6b\n");
    const SetupFacts facts = gatherSetupFacts(hives.registry(), nullptr, usb);
    EXPECT_EQ(facts.usbInstruments, 2);
    EXPECT_EQ(facts.usbWithoutAccess, 1);
    const std::string text = emptyListExplanation(facts);
    EXPECT_NE(text.find("2 device(s) of vendor 0x5C1B, 1 without access"), std::string::npos)
        << text;
    EXPECT_NE(text.find("TARVEK_SIMULATION is not set"), std::string::npos) << text;
    EXPECT_NE(text.find("examples/demo-bus.yaml"), std::string::npos) << text;
    EXPECT_EQ(setupProblems(facts).size(), 1u);

    // With a simulation file the USB bus is not looked at, as the library does not use it.
    writeFile(hives.folder() / "bus.yaml", "instruments: []\n");
    const std::string bus = (hives.folder() / "bus.yaml").string();
    const SetupFacts simulated = gatherSetupFacts(hives.registry(), bus.c_str(), usb);
    EXPECT_EQ(simulated.usbInstruments, 0);
    EXPECT_TRUE(setupProblems(simulated).empty());
    EXPECT_NE(emptyListExplanation(simulated).find("simulated bus " + bus), std::string::npos);
}

TEST(RowDetails, NameScopeFollowsTheMachineStore) {
    TempHives hives;
    hives.putName(Root::LocalMachine, "Site", "M", "USB::0x5C1B::0x0030::000009", "B");
    hives.putName(Root::CurrentUser, "Mine", "M", "USB::0x5C1B::0x0021::004711", "B");
    EXPECT_EQ(nameScopeOf(hives.registry(), "Site"), NameScope::MachineWide);
    EXPECT_EQ(nameScopeOf(hives.registry(), "SITE"), NameScope::MachineWide);
    EXPECT_EQ(nameScopeOf(hives.registry(), "Mine"), NameScope::Personal);
    EXPECT_EQ(nameScopeOf(hives.registry(), ""), NameScope::None);

    TableRow row;
    row.texts[LogicalName] = "Mine";
    row.texts[ResourceDescriptor] = "USB::0x5C1B::0x0021::000100";
    row.moduleResource = "USB::0x5C1B::0x0021::004711";
    row.scope = NameScope::Personal;
    EXPECT_EQ(rowDetails(row),
              "Module resource string: USB::0x5C1B::0x0021::004711\n"
              "Box resource string: USB::0x5C1B::0x0021::000100\n"
              "Name \"Mine\": personal, used by the scanner and the monitor; programs open only "
              "names of the machine store");
}

}  // namespace
}  // namespace tarvek::scanner
