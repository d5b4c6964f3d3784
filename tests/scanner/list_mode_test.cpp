// Catches faults in the text mode: columns not separated by tabs or rows out of the window's
// order, library failures not on standard error or ending with status 0, and a refused library
// that still prints a table, a header line for scripts, an empty listing left unexplained, and
// a user store that cannot be used hiding the machine store's names or being written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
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

struct UnusableStore {
    const char* label;
    std::function<void(const std::filesystem::path&)> make;  // puts it at the user store's path
    std::string why;                                         // on standard error
};

void PrintTo(const UnusableStore& c, std::ostream* os) {
    *os << c.label;
}

class ListModeUnusableUserStore : public ListMode,
                                  public ::testing::WithParamInterface<UnusableStore> {};

// The machine store's names are still shown, the user is told why the own names are missing,
// and the thing in the user store's place is left as it was.
TEST_P(ListModeUnusableUserStore, ShowsTheMachineStoresNames) {
    const std::filesystem::path user = hives.userPath();
    std::filesystem::remove(user);
    GetParam().make(user);
    const auto kindBefore = std::filesystem::status(user).type();
    const auto contents = [&user] {
        if (!std::filesystem::is_regular_file(user)) {
            return std::string();  // opening a FIFO would wait for a writer
        }
        std::ifstream in(user);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string contentsBefore = contents();

    ::testing::internal::CaptureStderr();
    const int status = run();
    const std::string why = ::testing::internal::GetCapturedStderr() + err.str();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.str(),
              "\tScope DS-21\tUSB::0x5C1B::0x0021::000007\tYES\n"
              "\tMeter\tUSB::0x5C1B::0x0022::000000\tYES\n"
              "Voltmeter\tVM\tB1\tNO\n");
    EXPECT_NE(why.find(user.string()), std::string::npos) << why;
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    EXPECT_EQ(std::filesystem::status(user).type(), kindBefore);
    EXPECT_EQ(contents(), contentsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    ListMode, ListModeUnusableUserStore,
    ::testing::Values(UnusableStore{"Folder",
                                    [](const std::filesystem::path& place) {
                                        std::filesystem::create_directory(place);
                                    },
                                    "a folder"},
                      UnusableStore{"Fifo",
                                    [](const std::filesystem::path& place) {
                                        ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
                                    },
                                    "a FIFO"},
                      UnusableStore{"Unparsable",
                                    [](const std::filesystem::path& place) {
                                        std::ofstream(place)
                                            << "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\n\"x\n";
                                    },
                                    ":3: a key line without closing ]"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST_F(ListMode, RefusedLibraryPrintsNoTable) {
    library.initResult = ZT_ERROR_SYSTEM_ERROR;
    EXPECT_NE(run(), 0);
    EXPECT_EQ(err.str(), "Could not initialize Tarvek library!\n");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tarvek::scanner
