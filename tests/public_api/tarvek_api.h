// The 21 exports of libTarvek64.so, loaded with dlopen so that each test starts the library
// afresh in its own environment (simulated bus, hives) and unloads it again, as a host
// program's process does. The pointer types come from the public header, so a mismatch
// between header and library does not compile.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tarvek/Tarvek.h"

#define TARVEK_EXPORTS(X)                                                                       \
    X(ZtUpdateDeviceList)                                                                       \
    X(ZtGetDeviceCount) X(ZtGetDeviceInfo) X(ZtFindRsrc) X(ZtFindNext) X(ZtOpenDevice)          \
        X(ZtCloseDevice) X(ZtSetRegister) X(ZtGetRegister) X(ZtSendCommand) X(ZtGetStatus)      \
            X(ZtGetDeviceCaps) X(ZtReadData) X(ZtWriteData) X(ZtGetAttribute) X(ZtSetAttribute) \
                X(ZtGetErrorString) X(ZtHandleEvent) X(ZtFlushEventQueue) X(ZtLibInit)          \
                    X(ZtLibExit)

namespace tarvek::testing {

struct TarvekApi {
#define TARVEK_DECLARE(name) decltype(&::name) name = nullptr;
    TARVEK_EXPORTS(TARVEK_DECLARE)
#undef TARVEK_DECLARE
    void* library = nullptr;

    // Loads the library; its load runs with the environment of this moment.
    void load() {
        library = dlopen(TARVEK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
#define TARVEK_RESOLVE(name)                                           \
    name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    ASSERT_NE(name, nullptr) << #name;
        TARVEK_EXPORTS(TARVEK_RESOLVE)
#undef TARVEK_RESOLVE
    }

    void unload() {
        if (library != nullptr) {
            EXPECT_EQ(dlclose(library), 0);
            library = nullptr;
        }
    }
};

}  // namespace tarvek::testing
