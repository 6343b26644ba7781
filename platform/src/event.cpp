// Events: manual or auto reset. An auto-reset event releases exactly one waiter per signal;
// setting one that nobody waits on, and resetting, is one atomic operation on its state
// (the hand-over to waiters is sx_event_set in wait.cpp).
#include "objects.h"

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
    PinnedHandle pin(ev);
    EventObj *e = pin.as<EventObj>(ObjKind::Event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    sx_event_set(e);
    return TRUE;
}

extern "C" BOOL WINAPI ResetEvent(HANDLE ev)
{
    PinnedHandle pin(ev);
    EventObj *e = pin.as<EventObj>(ObjKind::Event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->state.fetch_and(~kEventSignalled, std::memory_order_release);
    return TRUE;
}

extern "C" BOOL sxplat_object_set_event(SxObject *obj)
{
    if (!obj || obj->kind != ObjKind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    sx_event_set(static_cast<EventObj *>(obj));
    return TRUE;
}
