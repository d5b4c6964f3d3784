// The new thread inherits the signal mask of its creator: block, start, restore.
#include "platform/background_thread.h"

#include <pthread.h>
#include <signal.h>

namespace tarvek::platform {

std::thread startBackgroundThread(std::function<void()> body) {
    sigset_t blocked;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) {
        sigdelset(&blocked, fault);
    }
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace tarvek::platform
