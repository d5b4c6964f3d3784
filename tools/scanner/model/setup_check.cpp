// Checks of the places the scanner reads.
#include "tools/scanner/model/setup_check.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "simulation/bus_file.h"
#include "tools/common/name_store.h"

namespace tarvek::scanner {

namespace {

// Compared with the first line of each device's sysfs `idVendor` file, where the id appears as
// four lowercase hex digits without a prefix.
constexpr const char* kVendorIdText = "5c1b";

std::string readFirstLine(const std::filesystem::path& file) {
    // A missing or unreadable file yields empty text. Such an entry never matches the vendor, and
    // a missing bus or device number reads as 0 through `atoi`.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Counts vendor 0x5C1B devices in sysfs and those whose usbfs node this user cannot open for
// reading and writing, which is what the library needs (the udev rule grants it).
void countUsbInstruments(const UsbPaths& paths, SetupFacts& facts) {
    std::error_code error;
    // With the `error_code` form, a missing or unreadable sysfs folder makes the loop end at once,
    // leaving both counts at zero, instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(paths.sysfsDevices, error)) {
        if (readFirstLine(entry.path() / "idVendor") != kVendorIdText) {
            continue;
        }
        ++facts.usbInstruments;
        const std::string bus = readFirstLine(entry.path() / "busnum");
        const std::string device = readFirstLine(entry.path() / "devnum");
        char node[32];
        // Example: busnum "1" and devnum "5" give "001/005", which is joined under
        // `paths.deviceNodes` to name that device's node.
        std::snprintf(node, sizeof node, "%03d/%03d", std::atoi(bus.c_str()),
                      std::atoi(device.c_str()));
        // `access` tests read and write permission for the real user. A node that is missing also
        // counts as without access.
        if (::access((paths.deviceNodes / node).c_str(), R_OK | W_OK) != 0) {
            ++facts.usbWithoutAccess;
        }
    }
}

}  // namespace

std::string simulationFileProblem(const std::filesystem::path& file) {
    std::error_code error;
    // If the existence check itself fails, the error also makes `exists` return false, so the file
    // is reported as not existing.
    if (!std::filesystem::exists(file, error)) {
        return "does not exist";
    }
    // The library's own reader, so that the scanner names what the library refuses and why.
    const transport::simulated::BusFile bus = transport::simulated::readBusFile(file);
    if (bus.ok()) {
        return {};
    }
    // The reader's message names the file, which the sentence names already.
    return "is refused: " + tools::lineAndReason(bus.error, file.string());
}

SetupFacts gatherSetupFacts(const registry::Registry& registry, const char* simulation,
                            const UsbPaths& usb) {
    SetupFacts facts;
    facts.machineHive = registry.hivePath(registry::Root::LocalMachine).string();
    facts.userHive = registry.hivePath(registry::Root::CurrentUser).string();
    facts.machineHiveFault = tools::hiveFault(registry, registry::Root::LocalMachine);
    facts.userHiveFault = tools::hiveFault(registry, registry::Root::CurrentUser);
    // An unset variable and an empty one both mean no simulation. The USB bus is counted only in
    // that case, so the facts hold either a simulation file or USB counts, never both.
    if (simulation != nullptr && *simulation != '\0') {
        facts.simulationFile = simulation;
        facts.simulationProblem = simulationFileProblem(simulation);
    } else {
        countUsbInstruments(usb, facts);
    }
    return facts;
}

std::vector<std::string> setupProblems(const SetupFacts& facts) {
    std::vector<std::string> problems;
    // An empty problem means the library's reader accepted the file, so a file that is only set
    // yields no line here.
    if (facts.simulationFile && !facts.simulationProblem.empty()) {
        problems.push_back("Simulation file " + *facts.simulationFile + " " +
                           facts.simulationProblem +
                           ". The library keeps the simulated instruments it had, or none.");
    }
    // The lines come in a fixed order: simulation file, machine store, user store, USB access.
    // Each store contributes a line only when its hive fault text is non-empty.
    if (!facts.machineHiveFault.empty()) {
        problems.push_back("Machine store " + facts.machineHive + " " + facts.machineHiveFault +
                           ": its names are not shown (it is kept as it is).");
    }
    if (!facts.userHiveFault.empty()) {
        problems.push_back("User store " + facts.userHive + " " + facts.userHiveFault +
                           ": the machine store's names are shown, and names cannot be changed "
                           "until it is repaired (it is kept as it is).");
    }
    if (facts.usbWithoutAccess > 0) {
        // Example: two devices without access give "2 instrument(s) on the USB bus cannot be
        // opened by this user: …".
        problems.push_back(std::to_string(facts.usbWithoutAccess) +
                           " instrument(s) on the USB bus cannot be opened by this user: install "
                           "the udev rule 70-tarvek.rules or join the group plugdev.");
    }
    return problems;
}

std::string emptyListExplanation(const SetupFacts& facts) {
    std::string text = "No instrument and no stored name found.\nLooked at:\n";
    // Follows the same choice as `gatherSetupFacts`: a simulation file is described alone;
    // otherwise the USB counts are given together with the note that the variable is unset.
    if (facts.simulationFile) {
        text += "  simulated bus " + *facts.simulationFile + " (TARVEK_SIMULATION)" +
                (facts.simulationProblem.empty() ? ": no instrument present"
                                                 : ": " + facts.simulationProblem) +
                "\n";
    } else {
        text += "  the USB bus: " + std::to_string(facts.usbInstruments) +
                " device(s) of vendor 0x5C1B";
        if (facts.usbWithoutAccess > 0) {
            text += ", " + std::to_string(facts.usbWithoutAccess) +
                    " without access for this user (install packaging/70-tarvek.rules, or "
                    "join the group plugdev)";
        }
        text += "; TARVEK_SIMULATION is not set\n";
    }
    // Example: hive "H" with fault "F" gives "H (F)" and a line break; without a fault, only "H"
    // and the line break.
    const auto store = [](const std::string& hive, const std::string& fault) {
        return hive + (fault.empty() ? "" : " (" + fault + ")") + "\n";
    };
    text += "  machine store " + store(facts.machineHive, facts.machineHiveFault);
    text += "  user store " + store(facts.userHive, facts.userHiveFault);
    text +=
        "To try the demo: ./dev demo in the source tree, or set TARVEK_SIMULATION to a bus "
        "file such as examples/demo-bus.yaml.\n";
    return text;
}

}  // namespace tarvek::scanner
