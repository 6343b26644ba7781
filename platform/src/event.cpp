// Events: manual or auto reset. An auto-reset event releases exactly one waiter per signal;
// the hand-off happens in sx_wake_waiters under the wait lock.
#include "objects.h"

namespace {

EventObj *ref_event(HANDLE h)
{
    SxObject *obj = sx_handle_ref(h);
    if (obj && obj->kind == ObjKind::Event)
        return static_cast<EventObj *>(obj);
    sx_unref(obj);
    return nullptr;
}

void signal_event(EventObj *e)
{
    std::lock_guard<std::mutex> g(sx_wait_lock());
    e->signalled = true;
    sx_wake_waiters(e);
}

} // namespace

extern "C" HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    (void)sa;
    if (name && *name) {
        // Named events are not part of this subset; failing beats a silently private event.
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    EventObj *e = new EventObj(manualReset != FALSE, initialState != FALSE);
    HANDLE h = sx_handle_insert(e);
    if (!h) {
        delete e;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return h;
}

extern "C" BOOL WINAPI SetEvent(HANDLE ev)
{
    EventObj *e = ref_event(ev);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    signal_event(e);
    sx_unref(e);
    return TRUE;
}

extern "C" BOOL WINAPI ResetEvent(HANDLE ev)
{
    EventObj *e = ref_event(ev);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(sx_wait_lock());
        e->signalled = false;
    }
    sx_unref(e);
    return TRUE;
}

extern "C" BOOL sxplat_object_set_event(SxObject *obj)
{
    if (!obj || obj->kind != ObjKind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    signal_event(static_cast<EventObj *>(obj));
    return TRUE;
}
