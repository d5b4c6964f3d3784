// The checks of tarvek doctor: each looks at one thing a program depends on and says what it
// found, and how to fix what is wrong.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvek::cli {

enum class Level { Ok, Info, Warn, Fail };

struct Finding {
    Level level = Level::Ok;
    std::string topic;
    std::string message;
    std::string fix;  // empty when there is nothing to do
};

// Where the checks look for the system's files; tests give a scratch tree.
struct SystemPaths {
    std::filesystem::path root = "/";
    std::filesystem::path under(const std::string& path) const;
};

// The simulated bus named by TARVEK_SIMULATION, parsed by the library's own reader.
std::vector<Finding> checkSimulatedBus(const std::string& busFile);

// Vendor 0x5C1B devices in sysfs, whether this user can open them, and the udev rule.
std::vector<Finding> checkUsbAccess(const SystemPaths& paths);

// One hive file: found, readable, parsed (the line of the first fault), and its names.
std::vector<Finding> checkStore(const std::string& label, const std::filesystem::path& hive,
                                bool machine);

// The library's own view: a device-list update and the count it gives.
std::vector<Finding> checkLibrary();

// The named mutexes of the bus (the bus scan's and each listed instrument's): held (by which
// process) or abandoned.
std::vector<Finding> checkNamedMutexes(const std::vector<std::string>& relevant);

// "TarvekDll" and the access mutex of every listed instrument ("%x%010d": product, serial),
// each after `prefix` (a simulated bus's own).
std::vector<std::string> mutexNamesOfBus(const std::string& prefix);

}  // namespace tarvek::cli
