/* canifClose: wait for what is still being sent, then give back everything the open took. */
#include <stdlib.h>

#include "dbg.h"
#include "envvar_table.h"
#include "handle_guard.h"
#include "library_gate.h"
#include "open.h"
#include "signal_thread.h"
#include "transmit.h"

namespace {

constexpr uint32_t CLOSE_TX_WAIT_MS = 1000;

void closeAndInvalidate(HANDLE *h)
{
    if (*h != nullptr && *h != INVALID_HANDLE_VALUE) {
        CloseHandle(*h);
    }
    *h = INVALID_HANDLE_VALUE;
}

} // namespace

void handleResourcesFree(HandleRecord *rec)
{
    handleAnalyzerRelease(rec);
    scriptTextFreeAll(rec);
    /* A text still being assembled is not in the list; it goes with the handle too. */
    scriptTextFreePending(rec);
    signalThreadStop(rec);
    closeAndInvalidate(&rec->mutex);
    closeAndInvalidate(&rec->fileHandle);
    closeAndInvalidate(&rec->rxEvent);
    free(rec->rasomBuffer);
    rec->rasomBuffer = nullptr;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifClose(int32_t handle)
{
    // Counted in: the close frees the record under channelLock after it has let the hold go.
    if (!libraryEnter()) {
        return canERR_NOT_INITIALISED;
    }
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        libraryLeave();
        return r;
    }
    // From a callback, a handle whose own callback runs (this one's included): the close would
    // wait for a thread that may be waiting for this one.
    if (signalThreadRecordOfCaller() != nullptr && signalThreadInCallback(rec)) {
        dbg_printf("canifClose(%d): not from a callback while the handle's own callback runs\n", handle);
        handleLeave(rec);
        libraryLeave();
        return canERR_PARAM;
    }
    if (rec->state & 1u) {
        writeSyncHeld(rec, CLOSE_TX_WAIT_MS);
    }
    // One close frees the handle; a second one, or an unload that began meanwhile, stops here.
    if (!handleClaimEnd(rec, HANDLE_ENDING_CLOSE)) {
        r = handleEndingError(handleEnding(rec));
        handleLeave(rec);
        libraryLeave();
        return r;
    }
    envvarDropHandle(handle);
    // Calls of other threads that still wait in the handle end first; nothing they touch is
    // freed before they have left, and no later call gets past the mark.
    handleEndCallsHeld(rec);
    handleResourcesFree(rec);
    EnterChannelCritical();
    handleSlotClear(rec);
    LeaveChannelCritical();
    libraryLeave();
    return canOK;
}
