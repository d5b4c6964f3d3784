// The calling process's id without a system call at every look: glibc's getpid asks the kernel
// each time, and the access locks record their holder's id at every take.
#pragma once

#include <sys/types.h>

namespace tarvek::platform {

// getpid(), read from the kernel once per process. The child of a fork reads its own id at its
// first call (a fork handler forgets the parent's).
pid_t currentProcessId();

}  // namespace tarvek::platform
