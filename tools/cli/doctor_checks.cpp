// The checks of tarvek doctor. The bus file is parsed by the simulated backend's own reader and
// the hives by the registry's own parser, so that the doctor names exactly the fault that the
// library meets.
#include "tools/cli/doctor_checks.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <tarvek/Tarvek.h>

#include "platform/named_mutex.h"
#include "platform/registry/registry.h"
#include "simulation/bus_file.h"
#include "tools/cli/output.h"
#include "tools/common/name_store.h"
#include "tools/common/resource_string.h"
#include "tools/common/status_names.h"
#include "tools/common/status_text.h"

namespace tarvek::cli {

namespace {

// Compared with the first line of sysfs idVendor, which holds the vendor id as four lowercase hex
// digits.
constexpr const char* kVendorText = "5c1b";
constexpr const char* kRuleFile = "70-tarvek.rules";
constexpr const char* kAccessGroup = "plugdev";
// These folders are relative; under() places each below the system root, so a root other than /
// reads a copied tree.
constexpr const char* kRuleFolders[] = {"etc/udev/rules.d", "lib/udev/rules.d",
                                        "usr/lib/udev/rules.d", "usr/local/lib/udev/rules.d"};

std::string firstLine(const std::filesystem::path& file) {
    // A missing or unreadable file gives an empty string, which callers treat as no value.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool memberOf(const char* groupName) {
    const group* entry = getgrnam(groupName);
    if (entry == nullptr) {
        return false;
    }
    // getgroups(0, nullptr) returns the count; one extra slot allows for a group added between the
    // two calls, and a failed count of -1 becomes 0.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    // The effective group is checked too, because the list getgroups returns need not include it.
    return getegid() == entry->gr_gid ||
           std::find(groups.begin(), groups.end(), entry->gr_gid) != groups.end();
}

std::string processName(pid_t pid) {
    // /proc/PID/comm holds the process's short name; when the process has ended it reads empty and
    // only the pid is shown.
    const std::string name = firstLine("/proc/" + std::to_string(pid) + "/comm");
    return name.empty() ? "pid " + std::to_string(pid)
                        : "pid " + std::to_string(pid) + " (" + name + ")";
}

}  // namespace

std::filesystem::path SystemPaths::under(const std::string& path) const {
    // relative_path drops the leading slash: root /tmp/r with /sys/bus/usb/devices gives
    // /tmp/r/sys/bus/usb/devices.
    return root / std::filesystem::path(path).relative_path();
}

std::vector<Finding> checkSimulatedBus(const std::string& busFile) {
    const auto bus = transport::simulated::readBusFile(busFile);
    // A bus file that does not parse is a failure, and its fix says the library keeps the bus it
    // already had.
    if (!bus.ok()) {
        return {{Level::Fail, "bus", "TARVEK_SIMULATION: " + bus.error,
                 "correct the file; the library keeps the bus it had, or none"}};
    }
    const auto present = std::count_if(bus.instruments.begin(), bus.instruments.end(),
                                       [](const auto& instrument) { return instrument.present; });
    Finding finding{Level::Ok, "bus",
                    "simulated bus " + busFile + ": " + std::to_string(bus.instruments.size()) +
                        " instrument(s), " + std::to_string(present) + " present",
                    ""};
    // A bus that parses but has no present instrument is only a warning.
    if (present == 0) {
        finding.level = Level::Warn;
        finding.fix = "add an instrument to the file, or set `present: true`";
    }
    return {finding};
}

std::vector<Finding> checkUsbAccess(const SystemPaths& paths) {
    std::vector<Finding> findings;
    const auto devices = paths.under("/sys/bus/usb/devices");
    std::error_code error;
    int found = 0;
    int blocked = 0;
    // A missing devices folder sets error and the loop runs zero times, which leads to the
    // no-device warning.
    for (const auto& entry : std::filesystem::directory_iterator(devices, error)) {
        if (firstLine(entry.path() / "idVendor") != kVendorText) {
            continue;
        }
        ++found;
        const std::string product = firstLine(entry.path() / "idProduct");
        const std::string serial = firstLine(entry.path() / "serial");
        char node[64];
        // The node path is built from busnum and devnum, each padded to three digits: bus 1,
        // device 7 give /dev/bus/usb/001/007.
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d",
                      std::atoi(firstLine(entry.path() / "busnum").c_str()),
                      std::atoi(firstLine(entry.path() / "devnum").c_str()));
        const auto path = paths.under(node);
        const std::string what = "device 5c1b:" + product + " serial " + serial + " at " + node;
        // Checks read and write access for this user, since opening the device needs both.
        if (access(path.c_str(), R_OK | W_OK) == 0) {
            findings.push_back({Level::Ok, "usb", what + " can be opened", ""});
        } else {
            ++blocked;
            findings.push_back({Level::Fail, "usb", what + " cannot be opened by this user", ""});
        }
    }
    if (found == 0) {
        findings.push_back({Level::Warn, "usb", "no vendor 0x5C1B device on the USB bus",
                            "plug an instrument in, or set TARVEK_SIMULATION to a bus file"});
    }
    // The rule counts as installed if it is in any one of the four folders.
    const bool ruleInstalled =
        std::any_of(std::begin(kRuleFolders), std::end(kRuleFolders), [&paths](const char* folder) {
            return std::filesystem::exists(paths.under(folder) / kRuleFile);
        });
    if (blocked > 0) {
        // The fix text grows by what is missing: the rule when it is absent, then always the udev
        // reload, then group membership when this account is not in plugdev.
        std::string fix = ruleInstalled ? ""
                                        : "install the udev rule (" + std::string(kRuleFile) +
                                              ", installed by `sudo cmake --install build`), ";
        fix += "run `sudo udevadm control --reload && sudo udevadm trigger`";
        if (!memberOf(kAccessGroup)) {
            fix += ", and add this account to the group " + std::string(kAccessGroup) +
                   " (`sudo usermod -aG plugdev $USER`, then log in again)";
        }
        findings.back().fix = fix;
    } else if (!ruleInstalled) {
        // With no device blocked but no rule installed, a note says only root can open
        // instruments.
        findings.push_back({Level::Info, "usb",
                            std::string("the udev rule ") + kRuleFile +
                                " is not installed: only root can open instruments",
                            "sudo cmake --install build"});
    }
    return findings;
}

std::vector<Finding> checkStore(const std::string& label, const std::filesystem::path& hive,
                                bool machine) {
    std::error_code error;
    // A missing user store is Ok; a missing machine store is Info, with the command that adds a
    // name to it.
    if (!std::filesystem::exists(hive, error)) {
        return {{machine ? Level::Info : Level::Ok, "store",
                 label + " " + hive.string() + " is missing: an empty store",
                 machine ? "programs open no logical name until root adds one: sudo tarvek "
                           "names add --machine NAME RESOURCE"
                         : ""}};
    }
    // The registry's own reading, so that the doctor meets exactly what every program meets.
    registry::Registry hives(machine ? hive : std::filesystem::path("/nonexistent"),
                             machine ? std::filesystem::path("/nonexistent") : hive);
    // Problems come back through problem() and the findings instead of being printed on standard
    // error.
    hives.reportProblemsOnStandardError(false);
    const auto root = machine ? registry::Root::LocalMachine : registry::Root::CurrentUser;
    registry::KeyInfo info;
    const registry::RegResult read = hives.queryInfo(hives.root(root), info);
    // REG_BADDB is a store that does not parse; problem() names the fault.
    if (read == registry::REG_BADDB) {
        // A regular file can be corrected in place; anything else, such as a folder, has to be
        // moved aside or the variable pointed elsewhere.
        const bool regular = std::filesystem::is_regular_file(hive, error);
        return {{Level::Fail, "store", label + " " + hives.problem(root),
                 regular ? "correct that line; nothing writes a store that cannot be parsed"
                         : std::string("move it aside, or point ") +
                               (machine ? "TARVEK_MACHINE_REGISTRY" : "TARVEK_USER_REGISTRY") +
                               " at a store file"}};
    }
    if (read != registry::REG_OK) {
        return {{Level::Fail, "store", label + " " + hive.string() + " cannot be read",
                 "check its permissions: every user of the library reads it"}};
    }
    std::vector<Finding> findings;
    tools::NameStore store(hives);
    const auto names = store.listLogicalNames(root);
    findings.push_back(
        {Level::Ok, "store",
         label + " " + hive.string() + ": " + std::to_string(names.size()) + " name(s)", ""});
    for (const auto& name : names) {
        // Each name's ModuleResource is checked with the resource-string parser; one that does not
        // parse is a warning whose fix is to remove the name and add it again.
        if (!tools::parseResourceString(name.moduleResource)) {
            findings.push_back({Level::Warn, "store",
                                label + " name \"" + name.name + "\" has ModuleResource \"" +
                                    name.moduleResource + "\", which does not read",
                                "tarvek names rm" + std::string(machine ? " --machine " : " ") +
                                    name.name + ", then add it again"});
        }
    }
    return findings;
}

std::vector<Finding> checkLibrary() {
    // A time-out here is taken to mean another process holds the TarvekDll mutex, which the mutex
    // check then shows.
    const ZtStatus status = ZtUpdateDeviceList();
    if (status != ZT_SUCCESS) {
        return {{Level::Fail, "library",
                 "ZtUpdateDeviceList: " + std::string(tools::statusName(status)) + ": " +
                     tools::statusText(status),
                 status == ZT_ERROR_TIMEOUT
                     ? "another process holds the bus scan (TarvekDll); see the mutexes below"
                     : ""}};
    }
    const int count = ZtGetDeviceCount();
    // Zero listed instruments is a warning, not a failure.
    return {{count == 0 ? Level::Warn : Level::Ok, "library",
             std::to_string(count) + " instrument(s) listed", ""}};
}

std::vector<Finding> checkNamedMutexes(const std::vector<std::string>& relevant) {
    std::vector<Finding> findings;
    int free = 0;
    int others = 0;
    for (const auto& mutex : platform::inspectNamedMutexes()) {
        // Instruments of other buses (other users' simulations, other tests) are not this
        // bus's business; they are only counted.
        if (std::find(relevant.begin(), relevant.end(), mutex.name) == relevant.end()) {
            // Of the other mutexes, only those not free are counted.
            others += mutex.condition != platform::NamedMutexCondition::Free ? 1 : 0;
            continue;
        }
        switch (mutex.condition) {
            case platform::NamedMutexCondition::Free:
                ++free;
                break;
            case platform::NamedMutexCondition::Held:
                findings.push_back(
                    {Level::Info, "mutex",
                     "\"" + mutex.name + "\" is held by " + processName(mutex.holderPid) +
                         (mutex.waiters > 0 ? ", " + std::to_string(mutex.waiters) + " waiting"
                                            : ""),
                     "if that stays so, the holder hangs: end it"});
                break;
            case platform::NamedMutexCondition::Abandoned:
                findings.push_back({Level::Warn, "mutex",
                                    "\"" + mutex.name + "\" was abandoned by pid " +
                                        std::to_string(mutex.holderPid) +
                                        ", which ended while holding it",
                                    "the next call that waits for it fails once with "
                                    "ZT_ERROR_SYSTEM_ERROR, then it works again"});
                break;
            case platform::NamedMutexCondition::Corrupt:
                findings.push_back({Level::Fail, "mutex",
                                    "\"" + mutex.name + "\" is corrupt: " + mutex.problem,
                                    "the next program that opens it makes it again (and says "
                                    "so on stderr); a program that has it open now may fail"});
                break;
        }
    }
    std::string summary = std::to_string(free) + " named mutex(es) of this bus free";
    if (others > 0) {
        summary += "; " + std::to_string(others) +
                   " more, of other buses or of instruments not listed, held or abandoned";
    }
    // The summary is put first, after the loop, because the free count is only known then.
    findings.insert(findings.begin(), {Level::Ok, "mutex", summary, ""});
    return findings;
}

std::vector<std::string> mutexNamesOfBus(const std::string& prefix) {
    // The bus's scan mutex is always named, even when no instruments are listed.
    std::vector<std::string> names{prefix + "TarvekDll"};
    const int count = ZtGetDeviceCount();
    for (int32_t index = 0; index < count; ++index) {
        int32_t productId = 0;
        int32_t serialNumber = 0;
        // Vendor and carrier are not needed, so nullptr is passed for them; an entry that cannot
        // be read is skipped.
        if (ZtGetDeviceInfo(index, nullptr, &productId, &serialNumber, nullptr) == ZT_SUCCESS) {
            char name[32];
            // The product in hex, then the serial as ten decimal digits: product 0x21 with serial
            // 4711 gives 210000004711.
            std::snprintf(name, sizeof name, "%x%010d", static_cast<unsigned>(productId),
                          serialNumber);
            names.push_back(prefix + name);
        }
    }
    return names;
}

}  // namespace tarvek::cli
