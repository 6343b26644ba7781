/* Stopping a handle's notification thread, at close and at shutdown. The thread wakes on its
 * first event, finds signalRunning cleared and ends without delivering anything. */
#include "signal_thread.h"

namespace {

constexpr DWORD SIGNAL_STOP_SLICE_MS = 10;

bool isLiveHandle(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

/* Waits for the thread to end. One that is still in the library's code (a callback of the host
 * included) is waited for as long as it takes; one that has left it gets a short grace only, as
 * an unload in progress may keep it from ending. */
void waitForThreadEnd(const HandleRecord *rec)
{
    for (;;) {
        if (WaitForSingleObject(rec->thread, SIGNAL_STOP_SLICE_MS) != WAIT_TIMEOUT) {
            return;
        }
        if (signalThreadLeftLibrary(rec)) {
            WaitForSingleObject(rec->thread, SIGNAL_STOP_GRACE_MS);
            return;
        }
    }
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
        waitForThreadEnd(rec);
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
