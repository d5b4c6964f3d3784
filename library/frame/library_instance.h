// The one Library of the loaded shared library, made at load and destroyed at unload.
#pragma once

#include "library/frame/library.h"

namespace tarvek {

// The loaded library's state, or null when it could not be set up (or is being unloaded).
Library* loadedLibrary();

}  // namespace tarvek
