/* Draining the device: every pending record is read and applied, frames go to the ring. */
#include "driver_poll.h"

#include "driver_event.h"
#include "handle_guard.h"
#include "rxring.h"

namespace {

constexpr uint32_t WAIT_SLICE_MS = 10;

} // namespace

bool pollDriverEvents(HandleRecord *rec)
{
    RxRecord scratch;
    bool any = false;
    uint32_t budget = driverDrainBudget(rec);
    while (readIntoRasomWithin(rec, &scratch, &budget) != 0) {
        any = true;
    }
    return any;
}

bool pollDriverEventsUntil(HandleRecord *rec, uint32_t kindMask, uint32_t timeout)
{
    RxRecord scratch;
    DWORD start = timeGetTime();
    uint32_t seen = 0;
    uint32_t budget = driverDrainBudget(rec);
    for (;;) {
        uint32_t k = readIntoRasomWithin(rec, &scratch, &budget);
        seen |= k;
        if (k != 0) {
            continue;
        }
        if (seen & kindMask) {
            return true;
        }
        if (timeout == 0) {
            return false;
        }
        uint32_t elapsed = (uint32_t)(timeGetTime() - start);
        if (elapsed > timeout) {
            return false;
        }
        uint32_t left = timeout - elapsed;
        uint32_t slice = left < WAIT_SLICE_MS ? left : WAIT_SLICE_MS;
        // The hold, if the caller has one, is kept: the slices are short and a close ends
        // them.
        if (WaitForSingleObject(rec->rxEvent, slice) == WAIT_FAILED) {
            Sleep(slice); // no event to wait on: still look only once a slice
        }
        if (handleEnding(rec) != HANDLE_ENDING_NONE) {
            return false;
        }
        budget = driverDrainBudget(rec);
    }
}
