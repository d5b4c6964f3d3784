// What the benchmarks of several processes on one instrument share: a library of the calling
// process on a simulated bus file, the removal of what their instruments made machine-wide, and
// percentiles of measured waits.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/frame/library.h"
#include "library/transport/simulated/simulated_bus.h"

namespace tarvek::bench {

// A library of this process on `bus`, its hives in `folder`, with the named mutexes of every
// process of the run under `prefix`, no hot-plug watcher.
std::unique_ptr<Library> startProcessLibrary(const std::filesystem::path& folder,
                                             const std::string& prefix,
                                             std::shared_ptr<transport::Bus> bus);

// The same on the simulated bus file `folder`/bus.yaml. Its instruments are this process's
// own or (`BusSharing::Machine`) shared by every process of the file, as the loaded library
// has them.
std::unique_ptr<Library> startProcessLibrary(const std::filesystem::path& folder,
                                             const std::string& prefix,
                                             transport::simulated::BusSharing sharing);

// Removes the named mutexes under `prefix` and the instruments' reply mailboxes named after
// them: the library leaves both for other programs to meet, and a killed process may have left
// a mutex abandoned.
void removeInstrumentObjects(const std::string& prefix);

// The value below which `fraction` of `values` lie (0 for none).
double percentile(std::vector<double> values, double fraction);

}  // namespace tarvek::bench
