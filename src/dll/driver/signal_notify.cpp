/* The notification settings of a handle: window and events, callback and events. Each setter
 * makes sure the handle's thread exists and runs. */
#include "signal_thread.h"

#include "handle_guard.h"

namespace {

/* Makes the thread if the handle has none, hands the events to the driver and lets it run. */
int32_t signalThreadEnsure(HandleRecord *rec)
{
    if (signalThreadCreate(rec) != canOK) {
        return canERR_NO_MEMORY;
    }
    return signalThreadStart(rec);
}

} // namespace

int32_t notifyCallbackSetHeld(HandleRecord *rec, sxifNotifyCallback callback, uintptr_t context, uint32_t flags)
{
    if (callback != nullptr) {
        notifyStore(&rec->callback, (NotifyCallback)callback);
        notifyStore(&rec->callbackFlags, flags);
        notifyStore(&rec->callbackContext, context);
    } else {
        notifyStore(&rec->callback, (NotifyCallback) nullptr);
        notifyStore(&rec->callbackFlags, 0u);
        notifyStore(&rec->callbackContext, (uintptr_t)0);
    }
    return signalThreadEnsure(rec);
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetNotify(int32_t handle, void *window, uint32_t flags)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    HWND wnd = (HWND)window;
    if (wnd != nullptr && !IsWindow(wnd)) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    notifyStore(&rec->notifyWindow, wnd);
    notifyStore(&rec->notifyFlags, flags);
    return handleLeaveWith(rec, signalThreadEnsure(rec));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifSetNotifyCallback(int32_t handle, sxifNotifyCallback callback,
                                                             uintptr_t context, uint32_t flags)
{
    if (flags & ~canNOTIFY_ALL) {
        return canERR_PARAM;
    }
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, notifyCallbackSetHeld(rec, callback, context, flags));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetNotifyEx(int32_t handle, void *target, uint32_t flags)
{
    (void)handle;
    (void)target;
    (void)flags;
    return canERR_PARAM;
}
