/* Holding a handle for the length of a call. A handle is used from one thread at a time; a host
 * that breaks the rule, or closes a handle or unloads the library while another of its threads
 * still waits in a call, must get wrong answers or an error from us, never freed memory or a
 * wait that does not end. So each call of the channel road holds the handle while it touches
 * the record (the receive ring, the device texts, the counters), lets it go while it waits on
 * the receive event, and a close or an unload first ends every such wait and waits until no
 * call is left inside before it frees anything.
 *
 * The hold is a ticket lock: one atomic add and a load to take it, a store to give it back, so
 * the frame path pays almost nothing; it is fair, so a close is not starved by busy readers.
 * It is not recursive: a call that holds a handle calls the held forms of other operations,
 * never an export that takes the handle again. */
#ifndef HANDLE_GUARD_H
#define HANDLE_GUARD_H

#include <stdint.h>

#include "driver_state.h"

/* Why a handle stops taking calls. */
constexpr uint32_t HANDLE_ENDING_NONE = 0;
constexpr uint32_t HANDLE_ENDING_CLOSE = 1;  /* its calls end with canERR_INVALID_HANDLE */
constexpr uint32_t HANDLE_ENDING_UNLOAD = 2; /* its calls end with canERR_NOT_INITIALISED */

/* One per record of handleTable. Kept apart from the records, which opens, closes and start-up
 * zero while another thread may still be taking the hold. Each fills a cache line: every call
 * writes its guard, and the guards of handles that other threads use must not share the line. */
struct alignas(CACHE_LINE_SIZE) HandleGuard {
    uint32_t nextTicket;
    uint32_t serving;
    uint32_t waiters; /* calls waiting on the receive event with the hold given back */
    uint32_t ending;  /* HANDLE_ENDING_* */
};

extern HandleGuard handleGuards[MAX_HANDLES];

void handleGuardTakeSlow(HandleGuard *g, uint32_t ticket);

static inline HandleGuard *handleGuardOf(const HandleRecord *rec)
{
    return &handleGuards[rec - handleTable];
}

static inline void handleGuardTake(HandleGuard *g)
{
    uint32_t ticket = __atomic_fetch_add(&g->nextTicket, 1u, __ATOMIC_RELAXED);
    if (__atomic_load_n(&g->serving, __ATOMIC_ACQUIRE) != ticket) {
        handleGuardTakeSlow(g, ticket);
    }
}

static inline void handleGuardGive(HandleGuard *g)
{
    /* Only the holder moves serving on. */
    __atomic_store_n(&g->serving, __atomic_load_n(&g->serving, __ATOMIC_RELAXED) + 1u, __ATOMIC_RELEASE);
}

/* The error a call returns when its handle is ending: the handle is gone (close) or the
 * library is (unload). */
static inline int32_t handleEndingError(uint32_t ending)
{
    return ending == HANDLE_ENDING_UNLOAD ? canERR_NOT_INITIALISED : canERR_INVALID_HANDLE;
}

/* The prologue of a handle-taking export, with the hold: 0 and *rec held, or canERR_NOT_INITIALISED
 * or canERR_INVALID_HANDLE with nothing held (also for a handle that is being closed). */
static inline int32_t handleEnter(int32_t handle, HandleRecord **rec)
{
    if (!driverStarted()) {
        return canERR_NOT_INITIALISED;
    }
    if (handle < 0 || handle >= MAX_HANDLES) {
        return canERR_INVALID_HANDLE;
    }
    HandleGuard *g = &handleGuards[handle];
    handleGuardTake(g);
    uint32_t ending = __atomic_load_n(&g->ending, __ATOMIC_RELAXED);
    if (ending != HANDLE_ENDING_NONE || !handleTable[handle].inUse) {
        handleGuardGive(g);
        return ending != HANDLE_ENDING_NONE ? handleEndingError(ending) : canERR_INVALID_HANDLE;
    }
    *rec = &handleTable[handle];
    return canOK;
}

/* HANDLE_ENDING_*; may be asked with or without the hold. */
static inline uint32_t handleEnding(const HandleRecord *rec)
{
    return __atomic_load_n(&handleGuardOf(rec)->ending, __ATOMIC_ACQUIRE);
}

static inline void handleLeave(HandleRecord *rec)
{
    handleGuardGive(handleGuardOf(rec));
}

/* handleLeave, then the call's result: `return handleLeaveWith(rec, request(rec));` makes the
 * request under the hold and gives the hold back before the export returns. */
template <typename T> static inline T handleLeaveWith(HandleRecord *rec, T result)
{
    handleLeave(rec);
    return result;
}

/* Only for a call that holds the handle (it gives the hold back for the wait).
 * Waits on the handle's receive event for at most ms milliseconds with the hold given back, then
 * takes it again. 0 when the call may go on, with the wait's result in *waitResult; else the
 * error the call must return at once (the handle is being closed or the library unloaded), with
 * the hold still taken. */
int32_t handleWaitRx(HandleRecord *rec, DWORD ms, DWORD *waitResult);
/* The same as one slice of a sliced wait: a receive event that cannot be waited on still makes
 * the call look again only once the slice has passed. */
int32_t handleWaitRxSlice(HandleRecord *rec, DWORD ms);

/* Unload: the handle takes no further calls, every call waiting in it is woken and ends with
 * canERR_NOT_INITIALISED, and this returns once no call holds the handle any more (the hold
 * given back). The caller then frees what the handle owns. A woken call still returns through
 * the library's code after it has let go: an unload gives it a moment before the code can go.
 * true: a waiting call was woken. */
bool handleEndCalls(HandleRecord *rec);
/* Close, for the call that holds the handle: marks the handle ending with `why` unless it is
 * ending already. true when this call made the mark and so is the one that frees the handle;
 * false when another close or an unload came first (this call then only gives the hold back). */
bool handleClaimEnd(HandleRecord *rec, uint32_t why);
/* For the call that made the mark, holding the handle: wakes every call waiting in it and
 * returns once they have left, with the hold given back. From then on a call on the handle
 * takes the hold only to find it ending, so the caller frees what the handle owns without it. */
void handleEndCallsHeld(HandleRecord *rec);
/* The end of a close, under channelLock: the record cleared (free, no device) and the slot
 * taking calls again, so that an open may reuse it; unless an unload has marked it meanwhile,
 * then it stays ending until the next start-up. */
void handleSlotClear(HandleRecord *rec);
/* Start-up: every record cleared and taking calls again, each under its hold (a call begun
 * before the last shutdown may still be looking at it). */
void handleGuardsReset(void);

#endif
