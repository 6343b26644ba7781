/* The library as a host bus library sees it: loaded with dlopen, its exports found by name. */
#ifndef TESTS_HOST_LIBRARY_H
#define TESTS_HOST_LIBRARY_H

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "carddrv.h"
#include "common/debug_text.h"
#include "common/wait_until.h"
#include "sxlinkw2.h"
#include "sxplat.h"

struct HostLibrary {
    void *handle = nullptr;
    PFN_DllGetVersion DllGetVersion = nullptr;
    PFN_canifGetVersion canifGetVersion = nullptr;
    PFN_canifProbeVersion canifProbeVersion = nullptr;
    PFN_canifSetDebug canifSetDebug = nullptr;
    PFN_canifGetErrorText canifGetErrorText = nullptr;
    PFN_canifUnloadLibrary canifUnloadLibrary = nullptr;
    PFN_canifEnumHardware canifEnumHardware = nullptr;
    PFN_canifEnumHardwareEx canifEnumHardwareEx = nullptr;

    /* A missing export is recorded as a non-fatal failure and leaves fn null, so the remaining
       names are still looked up. The handle must be loaded first: in glibc a null handle makes
       dlsym search the global scope. */
    template <typename Fn> void resolve(Fn &fn, const char *name)
    {
        void *p = dlsym(handle, name);
        if (p == nullptr) {
            ADD_FAILURE() << "export " << name << " not found";
        }
        fn = reinterpret_cast<Fn>(p);
    }

    bool load()
    {
        handle = dlopen(SXLINK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << "dlopen: " << dlerror();
            return false;
        }
        resolve(DllGetVersion, "DllGetVersion");
        resolve(canifGetVersion, "canifGetVersion");
        resolve(canifProbeVersion, "canifProbeVersion");
        resolve(canifSetDebug, "canifSetDebug");
        resolve(canifGetErrorText, "canifGetErrorText");
        resolve(canifUnloadLibrary, "canifUnloadLibrary");
        resolve(canifEnumHardware, "canifEnumHardware");
        resolve(canifEnumHardwareEx, "canifEnumHardwareEx");
        /* Success depends on the exports needed for listing and teardown; another missing one has
           already failed the test through resolve(). */
        return canifEnumHardwareEx != nullptr && canifEnumHardware != nullptr && canifUnloadLibrary != nullptr;
    }

    /* The library's code is gone after this: every export pointer is cleared with it. */
    void unload()
    {
        if (handle != nullptr) {
            // The threads that the dlclose ends count as ended before the C library is done with
            // their exit, which waits for the dlclose: they are waited for until the kernel no
            // longer lists them, so that a test process ending right after does not end under
            // them (LeakSanitizer, which stops every thread at the process's end, fails on one
            // leaving meanwhile).
            const size_t tasks = processThreads(), live = sxplat_live_threads();
            dlclose(handle);
            const size_t ended = live - std::min(live, sxplat_live_threads());
            sxtestWaitUntil([&] { return processThreads() + ended <= tasks; });
        }
        *this = HostLibrary();
    }

    /* The threads of the process that the kernel lists. */
    static size_t processThreads()
    {
        size_t n = 0;
        if (DIR *d = opendir("/proc/self/task")) {
            while (const dirent *e = readdir(d)) {
                n += e->d_name[0] != '.';
            }
            closedir(d);
        }
        return n;
    }
};

class HostTest : public ::testing::Test {
protected:
    HostLibrary lib;

    void SetUp() override
    {
        carddrv_install_default();
        sxplat_debug_clear();
        /* When this fails, gtest skips the test body but still runs TearDown. */
        ASSERT_TRUE(lib.load());
    }
    void TearDown() override
    {
        /* Null if loading failed or the test has already unloaded the library itself. */
        if (lib.canifUnloadLibrary != nullptr) {
            lib.canifUnloadLibrary();
        }
        /* Unloading comes before the default cards are put back, so the library never sees them
           change. */
        lib.unload();
        carddrv_install_default();
    }
};

#endif
