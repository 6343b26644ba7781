/* canifClose: wait for what is still being sent, then give back everything the open took. */
#include <stdlib.h>

#include "envvar_table.h"
#include "handle_guard.h"
#include "open.h"
#include "signal_thread.h"

namespace {

constexpr uint32_t CLOSE_TX_WAIT_MS = 1000;

void closeIfLive(HANDLE h)
{
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifClose(int32_t handle)
{
    int32_t r = handlePrologue(handle);
    if (r != canOK) {
        return r;
    }
    HandleRecord *rec = handleRecordOf(handle);
    if (rec->state & 1u) {
        canifWriteSync(handle, CLOSE_TX_WAIT_MS);
    }
    envvarDropHandle(handle);

    EnterChannelCritical();
    /* Another thread may have closed the handle while this one waited for the lock. */
    if (!rec->inUse) {
        LeaveChannelCritical();
        return canERR_INVALID_HANDLE;
    }
    // Calls of other threads that still wait in the handle end first; nothing they touch is
    // freed before they have left.
    handleEndCalls(rec, HANDLE_ENDING_CLOSE);
    handleAnalyzerRelease(rec);
    scriptTextFreeAll(rec);
    /* A text still being assembled is not in the list; it goes with the handle too. */
    scriptTextFreePending(rec);
    signalThreadStop(rec);
    closeIfLive(rec->mutex);
    closeIfLive(rec->fileHandle);
    closeIfLive(rec->rxEvent);
    free(rec->rasomBuffer);
    handleSlotClear(rec);
    LeaveChannelCritical();
    return canOK;
}
