// Catches faults in the text mode: columns not separated by tabs or rows out of the window's
// order, library failures not on standard error or ending with status 0, and a refused library
// that still prints a table, a header line for scripts, and an empty listing left unexplained.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/common/fake_library.h"
#include "tests/scanner/temp_hives.h"
#include "tools/scanner/model/list_mode.h"

namespace tarvek::scanner {
namespace {

using registry::Root;
using tools::testing::FakeLibrary;

class ListMode : public ::testing::Test {
  protected:
    void SetUp() override {
        hives.putName(Root::LocalMachine, "Voltmeter", "VM", "USB::0x5C1B::0x0030::000001", "B1");
        hives.putName(Root::CurrentUser, "Alpha", "old", "USB::0x5C1B::0x0021::004711", "B2");
        library.modules = {{0x5C1B, 0x21, 4711, 7, "Scope DS-21", true},
                           {0x5C1B, 0x22, 4712, 0, "Meter", true}};
    }
    int run() { return runListMode(library, hives.registry(), out, err); }

    testing::TempHives hives;
    FakeLibrary library;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(ListMode, PrintsTheWindowsRowsTabSeparated) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out.str(),
              "Alpha\tScope DS-21\tB2\tYES\n"
              "\tMeter\tUSB::0x5C1B::0x0022::000000\tYES\n"
              "Voltmeter\tVM\tB1\tNO\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(library.exits, 1);
}

TEST_F(ListMode, FailedUpdateReportsAndStillLists) {
    library.updateResult = ZT_ERROR_TIMEOUT;
    EXPECT_NE(run(), 0);
    EXPECT_EQ(err.str(), "Could not update Device List!\n");
    EXPECT_EQ(out.str(), "Alpha\told\tB2\tNO\nVoltmeter\tVM\tB1\tNO\n");
}

TEST_F(ListMode, HeaderLineOnlyForATerminal) {
    ListModeOptions options;
    options.header = true;
    EXPECT_EQ(runListMode(library, hives.registry(), out, err, options), 0);
    const std::string text = out.str();
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Logical Name\tInstrument\tResource Descriptor\tConnected");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

// An empty listing used to end silently, leaving the user to guess why.
TEST(ListModeEmpty, ExplainsWhereItLookedOnStandardError) {
    testing::TempHives hives;
    FakeLibrary library;
    std::ostringstream out;
    std::ostringstream err;
    const std::string bus = (hives.folder() / "missing.yaml").string();
    ListModeOptions options;
    options.simulation = bus.c_str();
    EXPECT_EQ(runListMode(library, hives.registry(), out, err, options), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("No instrument and no stored name found."), std::string::npos);
    EXPECT_NE(err.str().find("simulated bus " + bus + " (TARVEK_SIMULATION): does not exist"),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find(hives.userPath().string()), std::string::npos);
    EXPECT_NE(err.str().find("./dev demo"), std::string::npos);
}

TEST_F(ListMode, RefusedLibraryPrintsNoTable) {
    library.initResult = ZT_ERROR_SYSTEM_ERROR;
    EXPECT_NE(run(), 0);
    EXPECT_EQ(err.str(), "Could not initialize Tarvek library!\n");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tarvek::scanner
