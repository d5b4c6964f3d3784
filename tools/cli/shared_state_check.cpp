// The shared-memory objects of simulated instruments, as tarvek doctor reports them.
#include "tools/cli/shared_state_check.h"

#include "simulation/bus_file_identity.h"
#include "simulation/shared_state.h"
#include "tools/cli/output.h"

namespace tarvek::cli {

// Every shared object is listed, and the ones that do not belong to busFile are skipped. An object
// with a problem text becomes a Fail; a usable one becomes an Info, and its state bytes are added
// to the total. The Ok summary is built last and placed first.
std::vector<Finding> checkSharedState(const std::string& busFile) {
    namespace simulated = transport::simulated;
    std::size_t bytes = 0;
    std::vector<Finding> findings;
    for (const auto& info : simulated::listSharedObjects()) {
        // A problem object's bytes are never counted, because it cannot be opened.
        if (simulated::belongsTo(info, busFile) && !info.problem.empty()) {
            // Another user's object that we may not open, another layout, or not set up.
            findings.push_back({Level::Fail, "shared",
                                info.name + " cannot be used by this user: " + info.problem,
                                "the instrument is not shared with this program: what it does "
                                "there, other programs do not see; `tarvek sim reset` by its "
                                "owner or root makes it again"});
        } else if (simulated::belongsTo(info, busFile)) {
            bytes += info.stateBytes;
            findings.push_back({Level::Info, "shared",
                                "USB::" + hex4(info.vendor) + "::" + hex4(info.product) +
                                    "::" + info.serial + " keeps " +
                                    std::to_string(info.stateBytes) + " byte(s) of state",
                                ""});
        }
    }
    // The summary is inserted after the loop so that its count is known. That count is the number
    // of findings before insertion, Fail ones included. For example, two usable objects of 100 and
    // 40 bytes plus one unusable one give "3 instrument(s) of this bus file in shared memory (140
    // byte(s) of state)".
    findings.insert(findings.begin(), {Level::Ok, "shared",
                                       std::to_string(findings.size()) +
                                           " instrument(s) of this bus file in shared memory (" +
                                           std::to_string(bytes) + " byte(s) of state)",
                                       ""});
    return findings;
}

// One Warn is made per object, with the object's own removal command in its hint. An empty list
// gives an empty result, with no summary line.
std::vector<Finding> checkOtherVersions(const std::vector<platform::VersionedObject>& objects,
                                        uint32_t ours, const std::string& topic) {
    std::vector<Finding> findings;
    for (const auto& object : objects) {
        findings.push_back(
            {Level::Warn, topic,
             "/" + object.name + " was " + platform::otherVersionNote(object.version, ours),
             "programs of that version and this one neither share these "
             "instruments nor wait for each other: run one version at a time; "
             "once no program of that version runs, `rm /dev/shm/" +
                 object.name + "` removes it"});
    }
    return findings;
}

}  // namespace tarvek::cli
