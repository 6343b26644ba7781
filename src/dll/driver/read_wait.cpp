/* The wait rule shared by canifReadWait, canifReadSync and canifReadSyncSpecific. */
#include "read_wait.h"

namespace {

constexpr uint32_t READ_WAIT_SLICE_MS = 10;

} // namespace

bool readWaitTimedOut(HandleRecord *rec, DWORD start, uint32_t timeout)
{
    uint32_t elapsed = (uint32_t)(timeGetTime() - start);
    if (elapsed > timeout) {
        return true;
    }
    uint32_t left = timeout - elapsed;
    uint32_t slice = left < READ_WAIT_SLICE_MS ? left : READ_WAIT_SLICE_MS;
    if (WaitForSingleObject(rec->rxEvent, slice) == WAIT_FAILED) {
        Sleep(slice); // no event to wait on: still look only once a slice
    }
    return false;
}
