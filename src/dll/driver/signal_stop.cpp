/* Stopping a handle's notification thread, at close and at shutdown. The thread wakes on its
 * first event, finds signalRunning cleared and ends without delivering anything. */
#include "signal_thread.h"

namespace {

bool isLiveHandle(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

} // namespace

void signalThreadStop(HandleRecord *rec)
{
    /* A thread that ended by itself (device removed) is waited for too: it may still be on
     * its way out, and the record is cleared right after this. */
    if (isLiveHandle(rec->thread)) {
        notifyStore(&rec->signalRunning, 0u);
        ResumeThread(rec->thread);
        if (isLiveHandle(rec->events[NOTIFY_RX])) {
            SetEvent(rec->events[NOTIFY_RX]);
        }
        WaitForSingleObject(rec->thread, INFINITE);
        CloseHandle(rec->thread);
    }
    notifyStore(&rec->signalRunning, 0u);
    rec->thread = INVALID_HANDLE_VALUE;
    for (uint32_t i = 0; i < NOTIFY_EVENT_COUNT; i++) {
        if (isLiveHandle(rec->events[i])) {
            CloseHandle(rec->events[i]);
        }
        rec->events[i] = INVALID_HANDLE_VALUE;
    }
}
