/* Stopping a handle's notification thread, at close and at shutdown. The thread wakes on its
 * first event, finds signalRunning cleared and ends without delivering anything. */
#include "driver_state.h"

namespace {

bool isLiveHandle(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

} // namespace

void signalThreadStop(HandleRecord *rec)
{
    if (rec->signalRunning) {
        rec->signalRunning = 0;
        if (isLiveHandle(rec->thread)) {
            ResumeThread(rec->thread);
            if (isLiveHandle(rec->events[0])) {
                SetEvent(rec->events[0]);
            }
            WaitForSingleObject(rec->thread, INFINITE);
        }
    }
    if (isLiveHandle(rec->thread)) {
        CloseHandle(rec->thread);
    }
    rec->thread = INVALID_HANDLE_VALUE;
    for (uint32_t i = 0; i < NOTIFY_EVENT_COUNT; i++) {
        if (isLiveHandle(rec->events[i])) {
            CloseHandle(rec->events[i]);
        }
        rec->events[i] = INVALID_HANDLE_VALUE;
    }
}
