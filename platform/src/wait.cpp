// WaitForSingleObject / WaitForMultipleObjects, and the wake side that events, mutexes and
// threads share (the picture is in objects.h).
//
// A wait first tries its objects without a lock, in index order, then spins a little: the
// holder of a mutex on another core usually gives it back within that time. Only then does it
// link a WaitLink into each object's list and park on its own block's futex word. A waker
// either claims the block for its object (events, threads: the wait is then satisfied by that
// object whatever else happens) or only bumps the word so that the waiter looks again
// (mutexes, and blocks that are busy looking). The waiter claims its own block while it looks,
// so a hand-over and its own acquisition can never both happen.
#include "objects.h"

#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Block states beside the index of the object that satisfied the wait.
constexpr int kWaiting = -1;
constexpr int kBusy = -2; // its thread is trying the objects itself
constexpr int kTimedOut = -3;

struct WaitBlock {
    std::atomic<int> state{kWaiting};
    std::atomic<uint32_t> seq{0}; // bumped by every wake; the futex word
    std::atomic<bool> parked{false};
};

namespace {

// A waiter's spin before it parks: rounds of a few pauses, each ending in a try of every object.
// Some microseconds (a pause takes 20 to 40 ns on current x86 cores): less than a futex wait and
// wake cost with the scheduler between them.
constexpr int kSpinRounds = 40;
constexpr int kPausesPerRound = 4;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

bool claim(WaitBlock *b, int index)
{
    int expected = kWaiting;
    return b->state.compare_exchange_strong(expected, index, std::memory_order_acq_rel);
}

// The block's thread looks again (a parked one is woken). Under the lock of an object the
// block is linked to, so the block outlives the call.
void poke(WaitBlock *b)
{
    b->seq.fetch_add(1, std::memory_order_seq_cst);
    if (b->parked.load(std::memory_order_seq_cst))
        syscall(SYS_futex, &b->seq, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps until the block is poked after seq0 was read, or until the deadline (CLOCK_MONOTONIC;
// NULL: none). May return early.
void park(WaitBlock *b, uint32_t seq0, const timespec *deadline)
{
    b->parked.store(true, std::memory_order_seq_cst);
    if (b->seq.load(std::memory_order_seq_cst) == seq0)
        syscall(SYS_futex, &b->seq, FUTEX_WAIT_BITSET_PRIVATE, seq0, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    b->parked.store(false, std::memory_order_relaxed);
}

bool try_acquire(SxObject *obj, OwnerRec *me, bool *abandoned, bool *fresh)
{
    *abandoned = false;
    *fresh = false;
    switch (obj->kind) {
    case ObjKind::Event:
        return sx_event_try_take(static_cast<EventObj *>(obj));
    case ObjKind::Mutex:
        return sx_mutex_try_acquire(static_cast<MutexObj *>(obj), me, abandoned, fresh);
    case ObjKind::Thread:
        return static_cast<ThreadObj *>(obj)->ended.load(std::memory_order_acquire);
    case ObjKind::File:
        break;
    }
    return false;
}

// The lowest index whose object could be taken, or -1.
int try_all(SxObject *const *objs, DWORD count, OwnerRec *me, bool *abandoned, bool *fresh)
{
    for (DWORD i = 0; i < count; ++i) {
        if (try_acquire(objs[i], me, abandoned, fresh))
            return static_cast<int>(i);
    }
    return -1;
}

bool mutex_free(const Waitable *w)
{
    return (static_cast<const MutexObj *>(w)->state.load(std::memory_order_acquire) & ~kMutexFlags) == 0;
}

// Under w->lock: tells a signaller whether it has to look at the list.
void set_waiters_flag(Waitable *w, bool on)
{
    if (w->kind == ObjKind::Event) {
        auto &s = static_cast<EventObj *>(w)->state;
        on ? s.fetch_or(kEventWaiters, std::memory_order_seq_cst) : s.fetch_and(~kEventWaiters, std::memory_order_relaxed);
    } else if (w->kind == ObjKind::Mutex) {
        auto &s = static_cast<MutexObj *>(w)->state;
        on ? s.fetch_or(kMutexWaiters, std::memory_order_seq_cst) : s.fetch_and(~kMutexWaiters, std::memory_order_relaxed);
    }
    // A thread's end always takes its lock.
}

void link_waiter(Waitable *w, WaitLink *l)
{
    std::lock_guard<std::mutex> g(w->lock);
    l->next = nullptr;
    l->prev = w->waitTail;
    if (w->waitTail)
        w->waitTail->next = l;
    else
        w->waitHead = l;
    w->waitTail = l;
    set_waiters_flag(w, true);
}

// took: this wait took the object. A waiter that leaves a free mutex behind may have been the
// one its release woke; the next waiter gets that wake instead.
void unlink_waiter(Waitable *w, WaitLink *l, bool took)
{
    std::lock_guard<std::mutex> g(w->lock);
    if (l->prev)
        l->prev->next = l->next;
    else
        w->waitHead = l->next;
    if (l->next)
        l->next->prev = l->prev;
    else
        w->waitTail = l->prev;
    if (!w->waitHead)
        set_waiters_flag(w, false);
    else if (!took && w->kind == ObjKind::Mutex && mutex_free(w))
        sx_wake_first_waiter(w);
}

timespec to_timespec(std::chrono::steady_clock::time_point t)
{
    // steady_clock counts CLOCK_MONOTONIC, which the futex deadline uses.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Parks until one of the objects is taken or the deadline passes; the index taken, or -1.
int wait_parked(SxObject *const *objs, DWORD count, DWORD ms, std::chrono::steady_clock::time_point deadline,
                OwnerRec *me, bool *abandoned, bool *fresh)
{
    WaitBlock block;
    WaitLink links[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        links[i].block = &block;
        links[i].index = i;
        link_waiter(static_cast<Waitable *>(objs[i]), &links[i]);
    }
    const timespec until = to_timespec(deadline);
    int got = -1;
    for (;;) {
        uint32_t seq0 = block.seq.load(std::memory_order_seq_cst);
        int state = kWaiting;
        if (!block.state.compare_exchange_strong(state, kBusy, std::memory_order_acquire)) {
            got = state; // handed over by a signal
            break;
        }
        got = try_all(objs, count, me, abandoned, fresh);
        if (got >= 0) {
            block.state.store(got, std::memory_order_relaxed);
            break;
        }
        block.state.store(kWaiting, std::memory_order_seq_cst);
        if (ms != INFINITE && std::chrono::steady_clock::now() >= deadline) {
            state = kWaiting;
            if (!block.state.compare_exchange_strong(state, kTimedOut, std::memory_order_acquire))
                got = state; // a signal came first
            break;
        }
        park(&block, seq0, ms == INFINITE ? nullptr : &until);
    }
    for (DWORD i = 0; i < count; ++i)
        unlink_waiter(static_cast<Waitable *>(objs[i]), &links[i], static_cast<int>(i) == got);
    return got;
}

bool is_named_mutex(const SxObject *obj)
{
    return obj->kind == ObjKind::Mutex && static_cast<const MutexObj *>(obj)->named;
}

// The wait on objects already pinned and checked.
DWORD wait_pinned(SxObject *const *objs, DWORD count, DWORD ms)
{
    OwnerRec *me = sx_current_owner();
    bool abandoned = false;
    bool fresh = false;
    int got = try_all(objs, count, me, &abandoned, &fresh);
    // The clock is read only for a wait that has a time to keep: a timed wait not satisfied at
    // once, or a named mutex whose cross-process lock is still to come. Its time counts from here.
    std::chrono::steady_clock::time_point deadline{};
    if (ms != 0 && ms != INFINITE && (got < 0 || (fresh && is_named_mutex(objs[got]))))
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (got < 0 && ms != 0) {
        for (int round = 0; round < kSpinRounds && got < 0; ++round) {
            for (int i = 0; i < kPausesPerRound; ++i)
                cpu_relax();
            got = try_all(objs, count, me, &abandoned, &fresh);
        }
        if (got < 0)
            got = wait_parked(objs, count, ms, deadline, me, &abandoned, &fresh);
    }
    if (got < 0)
        return WAIT_TIMEOUT;
    if (fresh && is_named_mutex(objs[got]))
        return sx_mutex_finish_named(static_cast<MutexObj *>(objs[got]), abandoned, ms, deadline);
    return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(got);
}

DWORD wait_objects(DWORD count, const HANDLE *handles, DWORD ms)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    HandlePin pins[MAXIMUM_WAIT_OBJECTS];
    SxObject *objs[MAXIMUM_WAIT_OBJECTS];
    DWORD err = 0;
    DWORD pinned = 0;
    for (; pinned < count; ++pinned) {
        if (!sx_handle_pin(handles[pinned], &pins[pinned])) {
            err = ERROR_INVALID_HANDLE;
            break;
        }
        objs[pinned] = pins[pinned].obj;
        if (objs[pinned]->kind == ObjKind::File) {
            err = ERROR_INVALID_HANDLE;
            ++pinned;
            break;
        }
        // The cross-process lock of a named mutex cannot be waited on together with other
        // objects without polling; this subset takes a named mutex only alone.
        if (count > 1 && is_named_mutex(objs[pinned])) {
            err = ERROR_INVALID_PARAMETER;
            ++pinned;
            break;
        }
    }
    DWORD result = err ? WAIT_FAILED : wait_pinned(objs, count, ms);
    for (DWORD i = 0; i < pinned; ++i)
        sx_handle_unpin(pins[i]);
    if (err)
        SetLastError(err);
    return result;
}

} // namespace

void sx_wake_first_waiter(Waitable *w)
{
    if (w->waitHead)
        poke(w->waitHead->block);
}

void sx_release_all_waiters(Waitable *w)
{
    for (WaitLink *l = w->waitHead; l; l = l->next) {
        claim(l->block, static_cast<int>(l->index));
        poke(l->block);
    }
}

void sx_event_set(EventObj *e)
{
    if (e->manual) {
        uint32_t s = e->state.fetch_or(kEventSignalled, std::memory_order_seq_cst);
        if (!(s & kEventWaiters))
            return;
        std::lock_guard<std::mutex> g(e->lock);
        sx_release_all_waiters(e);
        return;
    }
    // Auto reset, nobody waiting: the signal is the state bit. Set by a read-modify-write even
    // when it is set already, so that whoever takes it sees what this thread did before.
    uint32_t s = e->state.load(std::memory_order_relaxed);
    while (!(s & kEventWaiters)) {
        if (e->state.compare_exchange_weak(s, s | kEventSignalled, std::memory_order_seq_cst,
                                           std::memory_order_relaxed))
            return;
    }
    // Waiters: this signal goes to the first one asleep, without passing through the state bit.
    // Two signals at once so release two waiters (or one and leave the event set), as they
    // would one after the other; a signal parked in the bit while a waiter is handed another
    // would be taken by nobody.
    std::lock_guard<std::mutex> g(e->lock);
    for (WaitLink *l = e->waitHead; l; l = l->next) {
        if (claim(l->block, static_cast<int>(l->index))) {
            poke(l->block);
            return;
        }
    }
    // Every waiter is busy looking or leaving: the event stays signalled for whoever looks next.
    e->state.fetch_or(kEventSignalled, std::memory_order_seq_cst);
    for (WaitLink *l = e->waitHead; l; l = l->next)
        poke(l->block);
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms)
{
    PinnedHandle pin(h);
    SxObject *obj = pin.get();
    if (!obj || obj->kind == ObjKind::File) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return wait_pinned(&obj, 1, ms);
}

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms)
{
    // Waiting for all of several objects is not part of this subset.
    if (waitAll && count > 1) {
        // With count 1, waiting for all equals waiting for any, so that case goes on to
        // wait_objects.
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return wait_objects(count, handles, ms);
}
