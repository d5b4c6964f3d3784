// The shared-memory objects of simulated instruments, as tarvek doctor reports them.
#include "tools/cli/shared_state_check.h"

#include "library/transport/simulated/bus_file_identity.h"
#include "library/transport/simulated/shared_state.h"
#include "tools/cli/output.h"

namespace tarvek::cli {

std::vector<Finding> checkSharedState(const std::string& busFile) {
    namespace simulated = transport::simulated;
    const std::filesystem::path resolved = simulated::resolvedBusFile(busFile);
    std::size_t ours = 0;
    std::size_t bytes = 0;
    std::size_t stale = 0;
    std::vector<Finding> findings;
    for (const auto& info : simulated::listSharedObjects()) {
        if (info.busFile == resolved) {
            ++ours;
            bytes += info.stateBytes;
            findings.push_back({Level::Info, "shared",
                                "USB::" + hex4(info.vendor) + "::" + hex4(info.product) +
                                    "::" + info.serial + " keeps " +
                                    std::to_string(info.stateBytes) + " byte(s) of state",
                                ""});
        } else if (!info.busFileExists) {
            ++stale;
        }
    }
    findings.insert(findings.begin(),
                    {Level::Ok, "shared",
                     std::to_string(ours) + " instrument(s) of this bus file in shared memory (" +
                         std::to_string(bytes) + " byte(s) of state)",
                     ours > 0 ? "tarvek sim reset powers them back to the file's values" : ""});
    if (stale > 0) {
        findings.push_back(
            {Level::Warn, "shared",
             std::to_string(stale) + " shared object(s) of bus files that no longer exist",
             "tarvek sim reset removes them"});
    }
    return findings;
}

}  // namespace tarvek::cli
