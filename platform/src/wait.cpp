// WaitForSingleObject / WaitForMultipleObjects. One global lock guards the signal state of
// every object; each waiting thread sleeps on its own condition variable, linked into the
// waiter list of every object it waits on. A signal hands the object straight to the first
// waiter it satisfies (auto-reset events and mutexes to exactly one), so a wake is never lost
// and nobody polls.
#include "objects.h"

// One wait call's result slot, living on the waiting thread's stack. Its result fields are read
// and written under sx_wait_lock, and it must be unlinked from all objects before it goes out of
// scope.
struct WaitBlock {
    std::condition_variable cv;
    OwnerRec *owner = nullptr;
    // Index of the handle that ended the wait, or -1 while nothing has. Wakers skip a block whose
    // value is already 0 or more, so the first signal wins.
    int satisfied = -1;
    bool abandoned = false;
    bool fresh = false;
};

namespace {

// Call with sx_wait_lock held. The sleeper cannot read the fields until the lock is released, and
// notify_one is enough because one thread sleeps on each cv.
void satisfy(WaitBlock *b, uint32_t index, bool abandoned, bool fresh)
{
    b->satisfied = static_cast<int>(index);
    b->abandoned = abandoned;
    b->fresh = fresh;
    b->cv.notify_one();
}

// Appending at the tail makes wakers, which walk from waitHead, serve the longest waiter first.
void link_waiter(SxObject *obj, WaitLink *l)
{
    l->next = nullptr;
    l->prev = obj->waitTail;
    if (obj->waitTail)
        obj->waitTail->next = l;
    else
        obj->waitHead = l;
    obj->waitTail = l;
}

void unlink_waiter(SxObject *obj, WaitLink *l)
{
    if (l->prev)
        l->prev->next = l->next;
    else
        obj->waitHead = l->next;
    if (l->next)
        l->next->prev = l->prev;
    else
        obj->waitTail = l->prev;
    l->prev = l->next = nullptr;
}

// A successful test also consumes the signal where the kind requires it, so a caller that gets
// true must report the object as acquired.
bool try_acquire(SxObject *obj, OwnerRec *me, bool *abandoned, bool *fresh)
{
    *abandoned = false;
    *fresh = false;
    switch (obj->kind) {
    case ObjKind::Event: {
        EventObj *e = static_cast<EventObj *>(obj);
        if (!e->signalled)
            return false;
        if (!e->manual)
            e->signalled = false;
        return true;
    }
    case ObjKind::Mutex:
        return sx_mutex_try_acquire(static_cast<MutexObj *>(obj), me, abandoned, fresh);
    // The ended flag is not reset here, so an ended thread satisfies later waits too.
    case ObjKind::Thread:
        return static_cast<ThreadObj *>(obj)->ended;
    case ObjKind::File:
        break;
    }
    return false;
}

bool is_named_mutex(const SxObject *obj)
{
    return obj->kind == ObjKind::Mutex && static_cast<const MutexObj *>(obj)->named;
}

DWORD wait_objects(DWORD count, const HANDLE *handles, DWORD ms)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The deadline is fixed before any locking, so time spent acquiring the lock counts against
    // the timeout. For INFINITE it is merely the current time and the wait loop ignores it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
    SxObject *objs[MAXIMUM_WAIT_OBJECTS];
    DWORD err = 0;
    DWORD got = 0;
    for (; got < count; ++got) {
        objs[got] = sx_handle_ref(handles[got]);
        if (!objs[got] || objs[got]->kind == ObjKind::File) {
            err = ERROR_INVALID_HANDLE;
            // Counts the rejected object as well, so that the cleanup loop drops its reference; a
            // null entry holds none and is left out.
            if (objs[got])
                ++got;
            break;
        }
        // The cross-process lock of a named mutex cannot be waited on together with other
        // objects without polling; this subset takes a named mutex only alone.
        if (count > 1 && is_named_mutex(objs[got])) {
            err = ERROR_INVALID_PARAMETER;
            ++got;
            break;
        }
    }
    if (err) {
        for (DWORD i = 0; i < got; ++i)
            sx_unref(objs[i]);
        SetLastError(err);
        return WAIT_FAILED;
    }

    OwnerRec *me = sx_current_owner();
    int index = -1;
    bool abandoned = false;
    bool fresh = false;
    {
        std::unique_lock<std::mutex> lk(sx_wait_lock());
        // Objects are tried in array order, so the lowest signalled index wins and later objects
        // keep their signal.
        for (DWORD i = 0; i < count; ++i) {
            if (try_acquire(objs[i], me, &abandoned, &fresh)) {
                index = static_cast<int>(i);
                break;
            }
        }
        if (index < 0 && ms != 0) {
            WaitBlock block;
            block.owner = me;
            WaitLink links[MAXIMUM_WAIT_OBJECTS];
            for (DWORD i = 0; i < count; ++i) {
                links[i].block = &block;
                links[i].index = i;
                link_waiter(objs[i], &links[i]);
            }
            // The loop absorbs spurious wakeups. Because satisfied is tested before the clock, a
            // signal that arrives right at the deadline still counts as success.
            while (block.satisfied < 0) {
                if (ms == INFINITE) {
                    block.cv.wait(lk);
                } else {
                    if (std::chrono::steady_clock::now() >= deadline)
                        break;
                    block.cv.wait_until(lk, deadline);
                }
            }
            // Every link is removed under the same lock, on timeout as well as success; otherwise
            // the objects would keep pointers into this stack frame.
            for (DWORD i = 0; i < count; ++i)
                unlink_waiter(objs[i], &links[i]);
            index = block.satisfied;
            abandoned = block.abandoned;
            fresh = block.fresh;
        }
    }

    DWORD result = WAIT_TIMEOUT;
    if (index >= 0) {
        result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(index);
        // Runs after the scope above has released sx_wait_lock, while the reference taken at the
        // start is still held.
        if (fresh && is_named_mutex(objs[index]))
            result = sx_mutex_finish_named(static_cast<MutexObj *>(objs[index]), abandoned, ms, deadline);
    }
    for (DWORD i = 0; i < count; ++i)
        sx_unref(objs[i]);
    return result;
}

} // namespace

std::mutex &sx_wait_lock()
{
    // Allocated once and not deleted, so threads still waiting during static destruction find a
    // valid mutex.
    static std::mutex *m = new std::mutex();
    return *m;
}

// Call with sx_wait_lock held, after changing the object's state. Returns true when at least one
// waiter received the object.
bool sx_wake_waiters(SxObject *obj)
{
    switch (obj->kind) {
    case ObjKind::Event: {
        EventObj *e = static_cast<EventObj *>(obj);
        bool any = false;
        for (WaitLink *l = e->waitHead; l && e->signalled; l = l->next) {
            // A waiter satisfied through another object stays linked until it runs again; skipping
            // it keeps this signal for someone who can use it.
            if (l->block->satisfied >= 0)
                continue;
            satisfy(l->block, l->index, false, false);
            any = true;
            // Clearing the flag also ends the loop, so an auto-reset event releases one waiter
            // while a manual one releases all.
            if (!e->manual)
                e->signalled = false;
        }
        return any;
    }
    case ObjKind::Mutex: {
        MutexObj *m = static_cast<MutexObj *>(obj);
        if (m->owner)
            return false;
        for (WaitLink *l = m->waitHead; l; l = l->next) {
            if (l->block->satisfied >= 0)
                continue;
            bool abandoned = false;
            // Ownership is granted on the waiter's behalf before it wakes, leaving no gap in which
            // another thread could take the mutex.
            sx_mutex_grant(m, l->block->owner, &abandoned);
            satisfy(l->block, l->index, abandoned, true);
            return true;
        }
        return false;
    }
    case ObjKind::Thread: {
        ThreadObj *t = static_cast<ThreadObj *>(obj);
        bool any = false;
        for (WaitLink *l = t->waitHead; l && t->ended; l = l->next) {
            if (l->block->satisfied >= 0)
                continue;
            satisfy(l->block, l->index, false, false);
            any = true;
        }
        return any;
    }
    case ObjKind::File:
        break;
    }
    return false;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms) { return wait_objects(1, &h, ms); }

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
