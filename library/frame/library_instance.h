// The one Library of the loaded shared library, made at load and destroyed at unload, and the
// calls of the exports into it.
#pragma once

#include <atomic>

#include "library/frame/library.h"

namespace tarvek {

// One call of an export into the loaded library. While any call lives, the unload leaves the
// library's state in place (a program may return from main while another of its threads is
// inside the library). In a child forked from a process that uses the library, the first call
// starts a library of the child's own.
class LibraryCall {
  public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    // The loaded library's state, or null when it could not be set up (or is unloaded).
    Library* library() const { return library_; }

  private:
    Library* library_ = nullptr;
};

}  // namespace tarvek
