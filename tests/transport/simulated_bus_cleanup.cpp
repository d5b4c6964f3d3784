/*
 * Clears what a simulated bus file left machine-wide: the bus's own shared objects first, then the
 * shared memory behind each named mutex under the bus's prefix, then the reply mailboxes under
 * that prefix, summing each step's count.
 */
#include "tests/transport/simulated_bus_cleanup.h"

#include <sys/mman.h>

#include "library/transactions/reply_mailbox.h"
#include "platform/named_mutex.h"
#include "simulation/bus_file_identity.h"
#include "simulation/shared_state.h"

namespace tarvek::testing {

std::size_t removeSimulatedBusObjects(const std::filesystem::path& busFile) {
    std::size_t removed = transport::simulated::removeSharedObjects(busFile);
    const std::string prefix = transport::simulated::namedMutexPrefix(busFile);
    for (const platform::NamedMutexState& mutex : platform::inspectNamedMutexes(prefix)) {
        // Only a successful unlink is counted, so a mutex whose memory is already gone adds
        // nothing.
        if (shm_unlink(platform::sharedMemoryName(mutex.name).c_str()) == 0) {
            ++removed;
        }
    }
    // The instruments' reply mailboxes, named as their access mutexes.
    const std::string mailboxes = platform::sharedObjectName(kReplyMailboxObjectPrefix, prefix);
    return removed + platform::removeSharedMemory(mailboxes.substr(1));
}

}  // namespace tarvek::testing
