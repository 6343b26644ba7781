/* Lazy start-up and shutdown of the channel driver. */
#include "driver_state.h"
#include "dbg.h"
#include "handle_guard.h"
#include "library_gate.h"
#include "open.h"

namespace {

/* An unload that ended waiting calls lets them return before the library's code may go. */
constexpr DWORD EXIT_WOKEN_CALLS_GRACE_MS = 10;

} // namespace

int32_t InitDriverLocked(void)
{
    if (driverStarted()) {
        dbg_printf("WARNING: sxlinkw2.dll has already been initialized\n");
        return canERR_INTERNAL_ERROR;
    }
    dbg_printf("This is the DEBUG version of sxlinkw2.dll\n");

    // Every record cleared, with its device handle invalid, and taking calls again.
    handleGuardsReset();
    envvarTableInit();

    InitializeCriticalSection(&domainListLock);
    timeDomainListInit();

    InitializeCriticalSection(&channelLock);
    EnterChannelCritical();
    dbg_printf("Global area initialized\n");
    channelListInit(&channelList);
    enumerateChannels(&channelList, 0);
    enumerateChannels(&channelList, 1);
    LeaveChannelCritical();

    __atomic_store_n(&driverInitialized, 1u, __ATOMIC_RELEASE); // read by calls of other threads
    libraryGateOpen();
    dbg_printf("InitDriver() finished.\n");
    return canOK;
}

int32_t InitDriver(void)
{
    libraryStartStopLock(false);
    int32_t r = InitDriverLocked();
    libraryStartStopUnlock();
    return r;
}

void ExitDriverLocked(void)
{
    if (!driverStarted()) {
        return;
    }
    // Calls without a handle that come from now on answer canERR_NOT_INITIALISED, and so do the
    // calls of every handle: a waiting one is woken, and a holding one is waited for.
    libraryGateClose();
    bool wokeCalls = false;
    for (int32_t i = 0; i < MAX_HANDLES; i++) {
        wokeCalls |= handleEndCalls(&handleTable[i]);
    }
    // The calls without a handle that were inside (an open, a close, a time domain) finish before
    // anything they use goes.
    // A wait for the analyzer holds no handle, and a notification callback may be in one: it
    // ends here too, before the threads it may run on are waited for (a close let in, below the
    // notification threads).
    analyzerWaitsEnd();
    libraryGateDrain();
    for (int32_t i = 0; i < MAX_HANDLES; i++) {
        HandleRecord *rec = &handleTable[i];
        if (rec->inUse) {
            handleResourcesFree(rec);
            /* inUse stays set: the next InitDriver clears the table. */
        }
    }
    if (wokeCalls) {
        Sleep(EXIT_WOKEN_CALLS_GRACE_MS); // they are on their way out of the library's code
    }
    envvarTableClear();
    timeDomainDeleteAll();
    // No call is left that could take them, and none can come in.
    DeleteCriticalSection(&domainListLock);
    DeleteCriticalSection(&channelLock);
    __atomic_store_n(&driverInitialized, 0u, __ATOMIC_RELEASE);
}

void ExitDriver(void)
{
    libraryStartStopLock(true);
    ExitDriverLocked();
    libraryStartStopUnlock();
}
