/* The DLL entry points. On Windows the loader calls DllMain; on ELF systems the library's
 * destructor stands in for the process-detach notification of an unload. */
#include <stdlib.h>

#include "driver_state.h"
#include "library_gate.h"

extern "C" SXLINK_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    /* Only an unload while the process goes on tears the library down; at process end the
     * system reclaims everything and other threads may already be gone. */
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        libraryStartStopLock(true);
        ExitDriverLocked();
        canio_free_driver_lists();
        libraryStartStopUnlock();
    }
    return TRUE;
}

extern "C" SXLINK_EXPORT int32_t SXAPI DllGetVersion(DLLVERSIONINFO *info)
{
    if (info == nullptr) {
        return -1;
    }
    info->dwMajorVersion = SXLINK_VERSION_MAJOR;
    info->dwMinorVersion = SXLINK_VERSION_MINOR;
    info->dwBuildNumber = SXLINK_VERSION_BUILD;
    info->dwPlatformID = 1; /* DLLVER_PLATFORM_WINDOWS: Windows NT */
    return 0;
}

#ifndef _WIN32
namespace {

/* Set by an exit handler of this library. At exit() the handlers run before the libraries'
 * destructors; at dlclose() this library's handlers run only after its destructors (they are
 * finalized with the object's own global destructors), so the flag tells the two apart. */
volatile int processExiting;

void noteProcessExit(void)
{
    processExiting = 1;
}

__attribute__((constructor)) void libraryLoaded(void)
{
    atexit(noteProcessExit);
}

__attribute__((destructor)) void libraryUnloaded(void)
{
    /* reserved is non-NULL for the detach at process end, as the Windows loader passes it. */
    DllMain(nullptr, DLL_PROCESS_DETACH, processExiting ? (LPVOID)1 : nullptr);
}

} // namespace
#endif
