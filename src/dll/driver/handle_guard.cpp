/* The hold a call keeps on its handle, and the end of every call at close and unload. */
#include "handle_guard.h"

#include "open.h"

namespace {

/* How often a close looks again for a woken call to have left, in milliseconds. */
constexpr DWORD GUARD_END_POLL_MS = 1;

bool isLiveHandle(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

/* Gives the hold back whole and returns what it was, for the wait in between. */
int32_t waitWithoutHold(HandleRecord *rec, DWORD ms, DWORD *waitResult, bool sleepIfFailed)
{
    HandleGuard *g = handleGuardOf(rec);
    HANDLE ev = rec->rxEvent;
    __atomic_add_fetch(&g->waiters, 1u, __ATOMIC_SEQ_CST);
    handleGuardGive(g);
    DWORD w = WaitForSingleObject(ev, ms);
    if (w == WAIT_FAILED && sleepIfFailed) {
        Sleep(ms); // no event to wait on: still look only once a slice
    }
    handleGuardTake(g);
    __atomic_sub_fetch(&g->waiters, 1u, __ATOMIC_SEQ_CST);
    if (waitResult != nullptr) {
        *waitResult = w;
    }
    uint32_t ending = __atomic_load_n(&g->ending, __ATOMIC_RELAXED);
    return ending != HANDLE_ENDING_NONE ? handleEndingError(ending) : canOK;
}

} // namespace

HandleGuard handleGuards[MAX_HANDLES];

void handleGuardTakeSlow(HandleGuard *g, uint32_t ticket)
{
    // Only a host that shares one handle between threads comes here. The turns are taken in
    // order, so the thread whose turn is next must not sleep: it yields.
    while (__atomic_load_n(&g->serving, __ATOMIC_ACQUIRE) != ticket) {
        Sleep(0);
    }
}

int32_t handleWaitRx(HandleRecord *rec, DWORD ms, DWORD *waitResult)
{
    return waitWithoutHold(rec, ms, waitResult, false);
}

int32_t handleWaitRxSlice(HandleRecord *rec, DWORD ms)
{
    return waitWithoutHold(rec, ms, nullptr, true);
}

namespace {

/* Holding the hold of an ending handle: each call that waits with the hold given back is woken
 * in turn and sees the end; returns with the hold taken once none waits. The event is the
 * handle's own and is closed only after every waiter has gone. */
bool wakeWaiters(HandleRecord *rec)
{
    HandleGuard *g = handleGuardOf(rec);
    bool woke = false;
    while (__atomic_load_n(&g->waiters, __ATOMIC_SEQ_CST) != 0) {
        HANDLE ev = rec->rxEvent;
        woke = true;
        handleGuardGive(g);
        if (isLiveHandle(ev)) {
            SetEvent(ev);
        }
        Sleep(GUARD_END_POLL_MS);
        handleGuardTake(g);
    }
    return woke;
}

} // namespace

bool handleEndCalls(HandleRecord *rec)
{
    HandleGuard *g = handleGuardOf(rec);
    // Marked before the hold is taken, so that a call holding the handle in a short wait of its
    // own sees the end and lets go.
    __atomic_store_n(&g->ending, HANDLE_ENDING_UNLOAD, __ATOMIC_RELEASE);
    handleGuardTake(g);
    bool woke = wakeWaiters(rec);
    handleGuardGive(g);
    return woke;
}

bool handleClaimEnd(HandleRecord *rec, uint32_t why)
{
    uint32_t none = HANDLE_ENDING_NONE;
    return __atomic_compare_exchange_n(&handleGuardOf(rec)->ending, &none, why, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

void handleEndCallsHeld(HandleRecord *rec)
{
    wakeWaiters(rec);
    handleGuardGive(handleGuardOf(rec));
}

namespace {

/* Under the hold, so that a late call sees either the ending handle or the free record. */
void slotClear(HandleRecord *rec, bool closing)
{
    HandleGuard *g = handleGuardOf(rec);
    handleGuardTake(g);
    handleRecordClear(rec);
    if (closing) {
        // An unload that marked the record meanwhile has passed it: the mark stays, so that an
        // open it let in before it closed the gate cannot hand the record out under it.
        uint32_t ending = HANDLE_ENDING_CLOSE;
        __atomic_compare_exchange_n(&g->ending, &ending, HANDLE_ENDING_NONE, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED);
    } else {
        __atomic_store_n(&g->ending, HANDLE_ENDING_NONE, __ATOMIC_RELAXED);
    }
    handleGuardGive(g);
}

} // namespace

void handleSlotClear(HandleRecord *rec)
{
    slotClear(rec, true);
}

void handleGuardsReset(void)
{
    for (int32_t i = 0; i < MAX_HANDLES; i++) {
        slotClear(&handleTable[i], false);
    }
}
