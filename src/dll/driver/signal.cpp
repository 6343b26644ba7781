/* Creating, starting and running a handle's notification thread. */
#include "signal_thread.h"
#include "dbg.h"

namespace {

/* Message parameter and callback bit of each NotifyEvent, in its order. */
struct NotifyEventInfo {
    uint32_t bit;
    LPARAM messageParam;
};
// Rows must stay in NotifyEvent order, because deliver indexes the table with the wait result: a
// wait that returns 2 picks the canNOTIFY_STATUS row.
const NotifyEventInfo notifyEventInfo[NOTIFY_EVENT_COUNT] = {
    {canNOTIFY_RX, canNOTIFY_PARAM_RX},
    {canNOTIFY_TX, canNOTIFY_PARAM_TX},
    {canNOTIFY_STATUS, canNOTIFY_PARAM_STATUS},
    {canNOTIFY_ERROR, canNOTIFY_PARAM_ERROR},
    {canNOTIFY_ENVVAR, canNOTIFY_PARAM_ENVVAR},
    {canNOTIFY_BUSONOFF, canNOTIFY_PARAM_BUSONOFF},
    {canNOTIFY_REMOVED, canNOTIFY_PARAM_REMOVED},
};

/* After a failed wait the thread pauses this long, so that a wait that keeps failing does not
 * spin a time-critical thread. */
constexpr DWORD SIGNAL_FAILED_WAIT_PAUSE_MS = 10;

// Failed creation yields null, while cleanup stores INVALID_HANDLE_VALUE in the record; both mean
// there is nothing to close or wait on.
bool isLiveHandle(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

/* Per record of handleTable: its thread has left the library's code. */
uint32_t threadLeftLibrary[MAX_HANDLES];

/* Per record of handleTable: its thread is inside the host's callback. */
uint32_t threadInCallback[MAX_HANDLES];

// Maps a record to its mark by its position in handleTable, so &handleTable[3] gives
// &threadLeftLibrary[3]. A record outside the table has no mark and gets null, which callers must
// check.
uint32_t *leftMarkOf(const HandleRecord *rec)
{
    if (rec < handleTable || rec >= handleTable + MAX_HANDLES) {
        return nullptr;
    }
    return &threadLeftLibrary[rec - handleTable];
}

void logEvent(uint32_t which, uint32_t nf, uint32_t nfc)
{
    switch (which) {
    case NOTIFY_RX:
        dbg_printf("WNotif: RX nf=0x%x nfc=0x%x\n", nf, nfc);
        break;
    case NOTIFY_TX:
        dbg_printf("WNotif: TX\n");
        break;
    case NOTIFY_STAT:
        dbg_printf("WNotif: STAT\n");
        break;
    case NOTIFY_ERROR:
        dbg_printf("WNotif: ERROR\n");
        break;
    case NOTIFY_ENVVAR:
        dbg_printf("WNotif: ENVVAR nf=0x%x nfc=0x%x\n", nf, nfc);
        break;
    case NOTIFY_BUSONOFF:
        dbg_printf("WNotif: BUSONOFF nf=0x%x nfc=0x%x\n", nf, nfc);
        break;
    default:
        dbg_printf("WNotif: REMOVED nf=0x%x nfc=0x%x\n", nf, nfc);
        break;
    }
}

/* Tells the host of one event, with the settings as they are now. */
void deliver(HandleRecord *rec, uint32_t which)
{
    const NotifyEventInfo &info = notifyEventInfo[which];
    uint32_t nf = notifyLoad(&rec->notifyFlags);
    uint32_t nfc = notifyLoad(&rec->callbackFlags);
    logEvent(which, nf, nfc);
    if (nf & info.bit) {
        PostMessageA(notifyLoad(&rec->notifyWindow), canNOTIFY_MESSAGE, (WPARAM)rec->hostHandle, info.messageParam);
    }
    NotifyCallback callback = notifyLoad(&rec->callback);
    if ((nfc & info.bit) && callback != nullptr) {
        // Sequentially consistent with the close's look at it (canifClose): of two callbacks
        // that close each other's handle, at least one sees the other inside.
        uint32_t *inside = &threadInCallback[rec - handleTable];
        __atomic_store_n(inside, 1u, __ATOMIC_SEQ_CST);
        callback(rec->hostHandle, notifyLoad(&rec->callbackContext), info.bit);
        __atomic_store_n(inside, 0u, __ATOMIC_SEQ_CST);
    }
}

void logFailedWait(HandleRecord *rec, DWORD result)
{
    // Read before any other call, since later calls can overwrite the thread's last error.
    DWORD error = GetLastError();
    if (error != ERROR_INVALID_HANDLE) {
        dbg_printf("BUSKIT32 internal error: Wait failed, stat=%d,%d\n", (int)result, (int)error);
        return;
    }
    // Probes each event singly with a zero timeout to find the bad handles. Bit i stands for
    // events[i]: failures at 1 and 3 give 0xa.
    uint32_t bad = 0;
    for (uint32_t i = 0; i < NOTIFY_EVENT_COUNT; i++) {
        if (WaitForSingleObject(rec->events[i], 0) == WAIT_FAILED) {
            bad |= 1u << i;
        }
    }
    dbg_printf("BUSKIT32 internal error: Wait failed, stat=%d,%d,%x\n(%x %x %x %x)\r\n", (int)result, (int)error,
               bad, (unsigned)(uintptr_t)rec->events[0], (unsigned)(uintptr_t)rec->events[1],
               (unsigned)(uintptr_t)rec->events[2], (unsigned)(uintptr_t)rec->events[3]);
}

} // namespace

int32_t signalThreadCreate(HandleRecord *rec)
{
    if (isLiveHandle(rec->thread)) {
        return canOK;
    }
    /* The events come first: a thread without all of them would have nothing sound to wait on. */
    for (uint32_t i = 0; i < NOTIFY_EVENT_COUNT; i++) {
        // Auto-reset and initially unsignalled: the wait that reports an event also clears it, so
        // the thread needs no reset call.
        rec->events[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (rec->events[i] == nullptr) {
            // Undoes the events made so far: a failure at i = 3 closes 0, 1 and 2.
            for (uint32_t j = 0; j < i; j++) {
                CloseHandle(rec->events[j]);
                rec->events[j] = INVALID_HANDLE_VALUE;
            }
            rec->events[i] = INVALID_HANDLE_VALUE;
            return canERR_NO_MEMORY;
        }
    }
    DWORD threadId = 0;
    // Created suspended so that the record is filled in before the thread runs; signalThreadStart
    // resumes it.
    HANDLE thread = CreateThread(nullptr, 0, signalThread, rec, CREATE_SUSPENDED, &threadId);
    if (thread == nullptr) {
        for (uint32_t i = 0; i < NOTIFY_EVENT_COUNT; i++) {
            CloseHandle(rec->events[i]);
            rec->events[i] = INVALID_HANDLE_VALUE;
        }
        rec->thread = INVALID_HANDLE_VALUE;
        return canERR_NO_MEMORY;
    }
    // Clears the mark an earlier thread of this record may have left; otherwise signalThreadStop
    // would grant the new thread just the short grace.
    if (uint32_t *left = leftMarkOf(rec)) {
        notifyStore(left, 0u);
    }
    rec->threadId = threadId;
    rec->thread = thread;
    SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    set_exit_event(rec->fileHandle, rec->events[NOTIFY_REMOVED]);
    return canOK;
}

int32_t signalThreadStart(HandleRecord *rec)
{
    // The removal event is not among these, as signalThreadCreate has already handed it over
    // through set_exit_event.
    if (set_ext_notification_event(rec->fileHandle, rec->events[NOTIFY_RX], rec->events[NOTIFY_TX],
                                   rec->events[NOTIFY_STAT], rec->events[NOTIFY_ERROR], rec->events[NOTIFY_ENVVAR],
                                   rec->events[NOTIFY_BUSONOFF]) != 0) {
        canio_map_last_error();
    }
    // Must precede the resume, or the new thread could read 0 and leave its loop at once. For a
    // thread already running, ResumeThread changes nothing.
    notifyStore(&rec->signalRunning, 1u);
    ResumeThread(rec->thread);
    return canOK;
}

namespace {
thread_local const HandleRecord *signalThreadRecord = nullptr;
} // namespace

const HandleRecord *signalThreadRecordOfCaller(void)
{
    return signalThreadRecord;
}

bool signalThreadInCallback(const HandleRecord *rec)
{
    return __atomic_load_n(&threadInCallback[rec - handleTable], __ATOMIC_SEQ_CST) != 0;
}

DWORD WINAPI signalThread(LPVOID arg)
{
    HandleRecord *rec = (HandleRecord *)arg;
    signalThreadRecord = rec;
    dbg_printf("signalThread starting");
    while (notifyLoad(&rec->signalRunning)) {
        DWORD result = WaitForMultipleObjects(NOTIFY_EVENT_COUNT, rec->events, FALSE, SIGNAL_WAIT_MS);
        if (!notifyLoad(&rec->signalRunning)) {
            break;
        }
        if (result == WAIT_TIMEOUT) {
            continue;
        }
        if (result < WAIT_OBJECT_0 + NOTIFY_EVENT_COUNT) {
            uint32_t which = result - WAIT_OBJECT_0;
            deliver(rec, which);
            /* The device is gone: nothing more will come. Its handle stays with the record until
             * the host closes it, as another thread of the host may still be using it. */
            if (which == NOTIFY_REMOVED) {
                notifyStore(&rec->signalRunning, 0u);
            }
            continue;
        }
        logFailedWait(rec, result);
        Sleep(SIGNAL_FAILED_WAIT_PAUSE_MS);
    }
    notifyStore(&rec->signalRunning, 0u);
    dbg_printf("signalThread exiting");
    if (uint32_t *left = leftMarkOf(rec)) {
        notifyStore(left, 1u);
    }
    return 0;
}

// A record without a mark reports false, so signalThreadStop keeps waiting for the thread itself
// to end.
bool signalThreadLeftLibrary(const HandleRecord *rec)
{
    const uint32_t *left = leftMarkOf(rec);
    return left != nullptr && notifyLoad(left) != 0;
}
