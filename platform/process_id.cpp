// The calling process's id, kept after its first reading.
#include "platform/process_id.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace tarvek::platform {

namespace {

std::atomic<pid_t> knownId{0};

void forgetIdInChild() {
    knownId.store(0, std::memory_order_relaxed);
}

}  // namespace

pid_t currentProcessId() {
    pid_t id = knownId.load(std::memory_order_relaxed);
    if (id != 0) {
        return id;
    }
    // Without the handler a child would keep its parent's id: then it is read every time.
    static const bool childForgets = pthread_atfork(nullptr, nullptr, forgetIdInChild) == 0;
    id = getpid();
    if (childForgets) {
        knownId.store(id, std::memory_order_relaxed);
    }
    return id;
}

}  // namespace tarvek::platform
