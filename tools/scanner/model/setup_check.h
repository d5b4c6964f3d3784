// Where the scanner looks for instruments and names, and what is wrong there: a simulation file
// that is missing or that the library refuses, a store whose hive cannot be used, instruments
// on the USB bus that this user may not open. The window shows the problems in its status
// line; the text mode explains an empty table with them on standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace tarvek::scanner {

struct SetupFacts {
    std::optional<std::string> simulationFile;  // TARVEK_SIMULATION, when set and not empty
    std::string simulationProblem;              // empty when the file reads as a bus
    std::string machineHive;
    std::string userHive;
    // What is wrong with a hive that cannot be used, as the rest of a sentence about it
    // ("cannot be parsed", "is a folder, not a regular file"); empty when it can be used.
    std::string machineHiveFault;
    std::string userHiveFault;
    int usbInstruments = 0;    // vendor 0x5C1B devices the kernel lists
    int usbWithoutAccess = 0;  // of those, the ones whose device node this user cannot open
};

struct UsbPaths {
    std::filesystem::path sysfsDevices = "/sys/bus/usb/devices";
    std::filesystem::path deviceNodes = "/dev/bus/usb";
};

// `simulation` is the value of TARVEK_SIMULATION (null when unset). The USB bus is looked at
// only without simulation, as the library does.
SetupFacts gatherSetupFacts(const registry::Registry& registry, const char* simulation,
                            const UsbPaths& usb = {});

// Why the library takes no bus from the simulation file: "does not exist", or "is refused: "
// with the library's reader's reason and line; empty text when the library takes it.
std::string simulationFileProblem(const std::filesystem::path& file);

// One line per problem, for the window's status line; empty when all is well.
std::vector<std::string> setupProblems(const SetupFacts& facts);

// For a listing without a single row: where the scanner looked, what it found wrong, and how
// to try the demo.
std::string emptyListExplanation(const SetupFacts& facts);

}  // namespace tarvek::scanner
