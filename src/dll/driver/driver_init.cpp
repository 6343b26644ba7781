/* Lazy start-up and shutdown of the channel driver. */
#include <stdlib.h>
#include <string.h>

#include "driver_state.h"
#include "dbg.h"
#include "handle_guard.h"

namespace {

/* An unload that ended waiting calls lets them return before the library's code may go. */
constexpr DWORD EXIT_WOKEN_CALLS_GRACE_MS = 10;

bool isLiveHandle(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

void closeAndInvalidate(HANDLE *h)
{
    if (isLiveHandle(*h)) {
        CloseHandle(*h);
    }
    *h = INVALID_HANDLE_VALUE;
}

} // namespace

int32_t InitDriver(void)
{
    if (driverInitialized) {
        dbg_printf("WARNING: sxlinkw2.dll has already been initialized\n");
        return canERR_INTERNAL_ERROR;
    }
    dbg_printf("This is the DEBUG version of sxlinkw2.dll\n");

    memset(handleTable, 0, sizeof(handleTable));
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

    for (int32_t i = 0; i < MAX_HANDLES; i++) {
        handleTable[i].fileHandle = INVALID_HANDLE_VALUE;
    }
    __atomic_store_n(&driverInitialized, 1u, __ATOMIC_RELEASE); // read by calls of other threads
    dbg_printf("InitDriver() finished.\n");
    return canOK;
}

int32_t ensureDriverStarted(void)
{
    return driverInitialized ? canOK : InitDriver();
}

void ExitDriver(void)
{
    if (!driverInitialized) {
        return;
    }
    bool wokeCalls = false;
    for (int32_t i = 0; i < MAX_HANDLES; i++) {
        HandleRecord *rec = &handleTable[i];
        if (!rec->inUse) {
            continue;
        }
        // Calls still waiting in the handle end with canERR_NOT_INITIALISED before anything
        // they touch goes.
        wokeCalls |= handleEndCalls(rec, HANDLE_ENDING_UNLOAD);
        handleAnalyzerRelease(rec);
        signalThreadStop(rec);
        free(rec->rasomBuffer);
        rec->rasomBuffer = nullptr;
        scriptTextFreeAll(rec);
        /* A text still being assembled belongs to nobody after this; free it with the list. */
        scriptTextFreePending(rec);
        closeAndInvalidate(&rec->fileHandle);
        closeAndInvalidate(&rec->mutex);
        closeAndInvalidate(&rec->rxEvent);
        /* inUse stays set: the next InitDriver clears the table. */
    }
    if (wokeCalls) {
        Sleep(EXIT_WOKEN_CALLS_GRACE_MS); // they are on their way out of the library's code
    }
    envvarTableClear();
    timeDomainDeleteAll();
    DeleteCriticalSection(&domainListLock);
    DeleteCriticalSection(&channelLock);
    __atomic_store_n(&driverInitialized, 0u, __ATOMIC_RELEASE);
}
