/* The wait rule shared by canifReadWait, canifReadSync and canifReadSyncSpecific. */
#include "read_wait.h"

#include "handle_guard.h"

namespace {

// Performs one step of a read's wait loop, sleeping for one slice at most so the caller can look
// again.
constexpr uint32_t READ_WAIT_SLICE_MS = 10;

} // namespace

int32_t readWaitStep(HandleRecord *rec, DWORD start, uint32_t timeout)
{
    // The unsigned difference stays right when timeGetTime wraps.
    uint32_t elapsed = (uint32_t)(timeGetTime() - start);
    if (elapsed > timeout) {
        return READ_WAIT_TIMED_OUT;
    }
    uint32_t left = timeout - elapsed;
    uint32_t slice = left < READ_WAIT_SLICE_MS ? left : READ_WAIT_SLICE_MS;
    return handleWaitRxSlice(rec, slice);
}
