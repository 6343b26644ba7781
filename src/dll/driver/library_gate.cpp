/* The gate of the calls that take no handle, and the start/stop lock. */
#include "library_gate.h"

#include "driver_state.h"

namespace {

/* One word, so that a call's entry and a shutdown's close are each one atomic operation that
 * sees the other: the open bit and the count of calls let in. */
constexpr uint32_t GATE_OPEN = 0x80000000u;
constexpr uint32_t GATE_COUNT = 0x7FFFFFFFu;
uint32_t gate;

/* The start/stop lock: free, or taken by a start-up (or a look at a stopped library's list),
 * or by a shutdown. Static, so that it exists before the first start-up and after the last
 * shutdown. */
constexpr uint32_t LOCK_FREE = 0;
constexpr uint32_t LOCK_START = 1;
constexpr uint32_t LOCK_STOP = 2;
uint32_t startStop;

/* How long a waiter sleeps before it looks again, in milliseconds. */
constexpr DWORD GATE_POLL_MS = 1;

/* Takes the lock for `kind`; with unlessStopping, gives up (false) while a shutdown holds it. */
bool takeLock(uint32_t kind, bool unlessStopping)
{
    for (;;) {
        uint32_t seen = LOCK_FREE;
        if (__atomic_compare_exchange_n(&startStop, &seen, kind, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            return true;
        }
        if (unlessStopping && seen == LOCK_STOP) {
            return false;
        }
        Sleep(GATE_POLL_MS);
    }
}

} // namespace

bool libraryEnter(void)
{
    uint32_t before = __atomic_fetch_add(&gate, 1u, __ATOMIC_ACQUIRE);
    if (before & GATE_OPEN) {
        return true;
    }
    __atomic_fetch_sub(&gate, 1u, __ATOMIC_RELEASE);
    return false;
}

void libraryLeave(void)
{
    __atomic_fetch_sub(&gate, 1u, __ATOMIC_RELEASE);
}

void libraryStartStopLock(bool shutdown)
{
    takeLock(shutdown ? LOCK_STOP : LOCK_START, false);
}

bool libraryStopLockUnlessStopping(void)
{
    return takeLock(LOCK_STOP, true);
}

void libraryStartStopUnlock(void)
{
    __atomic_store_n(&startStop, LOCK_FREE, __ATOMIC_RELEASE);
}

int32_t libraryStartAndEnter(void)
{
    if (libraryEnter()) {
        return canOK;
    }
    if (!takeLock(LOCK_START, true)) {
        return canERR_NOT_INITIALISED;
    }
    int32_t r = driverStarted() ? canOK : InitDriverLocked();
    // The gate opens and closes only under the lock: a running library lets the call in.
    if (r == canOK && !libraryEnter()) {
        r = canERR_NOT_INITIALISED;
    }
    libraryStartStopUnlock();
    return r;
}

LibraryState libraryEnterOrStopped(void)
{
    if (libraryEnter()) {
        return LIBRARY_RUNNING;
    }
    if (!takeLock(LOCK_START, true)) {
        return LIBRARY_STOPPING;
    }
    if (libraryEnter()) {
        libraryStartStopUnlock();
        return LIBRARY_RUNNING;
    }
    return LIBRARY_STOPPED;
}

void libraryGateOpen(void)
{
    __atomic_fetch_or(&gate, GATE_OPEN, __ATOMIC_RELEASE);
}

void libraryGateClose(void)
{
    __atomic_fetch_and(&gate, GATE_COUNT, __ATOMIC_ACQ_REL);
}

void libraryGateDrain(void)
{
    while ((__atomic_load_n(&gate, __ATOMIC_ACQUIRE) & GATE_COUNT) != 0) {
        Sleep(GATE_POLL_MS);
    }
}
