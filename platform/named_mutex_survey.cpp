// A survey of every named mutex of the machine for diagnosis: read-only, and whether a holder
// lives is the kernel's answer, not the object's.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/mutex_segment.h"
#include "platform/named_mutex.h"

namespace tarvek::platform {

std::vector<NamedMutexState> inspectNamedMutexes(std::string_view prefix) {
    std::vector<NamedMutexState> states;
    // The object name's first character is dropped to match the listed names, which lack it; the
    // open below puts a '/' back in front of them.
    const std::string objectPrefix = sharedMemoryName(std::string(prefix)).substr(1);
    for (const std::string& file : listSharedMemory(objectPrefix)) {
        NamedMutexState state;
        // Listed names begin with the full versioned prefix, so what follows it is the mutex's own
        // name.
        state.name = file.substr(kMutexObjectPrefix.size());
        std::string problem;
        // Read-only and without O_CREAT: a survey never makes or changes an object.
        const auto object =
            SharedMemoryObject::openExisting("/" + file, kMutexLayout, sizeof(MutexSegment),
                                             SharedMemoryObject::Opening::Look, &problem);
        if (!object) {
            // Only a refusal of permission is told apart, by its error text; any other failure to
            // open is reported as Corrupt with its reason.
            if (problem == std::strerror(EACCES)) {
                continue;  // another group's instrument: not ours to look at
            }
            state.condition = NamedMutexCondition::Corrupt;
            state.problem = problem;
            states.push_back(std::move(state));
            continue;
        }
        auto* shared = static_cast<MutexSegment*>(object->data());
        const uint32_t word = shared->word.load();
        const uint32_t slot = OwnerLock::slotOf(word);
        if (slot == OwnerLock::kFree) {
            // A free word still carrying the abandoned bit was freed after a dead owner, and the
            // next taker hears Abandoned.
            if ((word & OwnerLock::kAbandonedBit) != 0) {
                state.condition = NamedMutexCondition::Abandoned;
            }
        } else if (slot >= kPresenceSlots) {
            state.condition = NamedMutexCondition::Corrupt;
            state.problem = "its lock word names no opener";
        } else {
            // The kernel's view of the slot decides: a word that still names a slot nobody holds
            // means its owner died holding it.
            state.condition =
                object->slotHeld(slot) ? NamedMutexCondition::Held : NamedMutexCondition::Abandoned;
            const int32_t pid = shared->ownerPid.load();
            // The stored PID only informs; zero or a negative value reads as not known.
            state.holderPid = pid > 0 ? pid : 0;
        }
        state.waiters = FairQueue(shared->queue, *object).waiters();
        states.push_back(std::move(state));
    }
    // The result is sorted here by name.
    std::sort(states.begin(), states.end(),
              [](const NamedMutexState& a, const NamedMutexState& b) { return a.name < b.name; });
    return states;
}

static_assert(namesVersion(kMutexObjectPrefix, kMutexObjectFamily, kMutexLayoutVersion),
              "the mutex objects' names carry the version of their layout");

std::vector<VersionedObject> namedMutexesOfOtherVersions(
    const std::function<bool(std::string_view name)>& wanted) {
    return listOtherVersions(kMutexObjectFamily, kMutexLayoutVersion, wanted);
}

}  // namespace tarvek::platform
