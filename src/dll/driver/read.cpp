/* Reading frames in order: canifRead, canifReadWait and canifReadSync. Frames come out of the
 * handle's receive ring first; only an empty ring sends the read to the device. */
#include "driver_event.h"
#include "driver_poll.h"
#include "handle_guard.h"
#include "read_wait.h"
#include "rxring.h"

namespace {

int32_t readHeld(HandleRecord *rec, uint32_t *id, void *msg, uint32_t *dlc, uint32_t *flags, uint32_t *time)
{
    RxRecord frame;
    if (!rasomPop(rec, &frame)) {
        // Nothing older is waiting, so a frame straight from the device keeps the order.
        uint32_t kinds;
        int32_t r = readDriverEvent(rec, &frame, &kinds);
        if (r != canOK) {
            pollDriverEvents(rec);
            return r;
        }
    }
    unpackRxRecord(rec, &frame, frame.flags, id, msg, dlc, flags, time);
    return canOK;
}

int32_t readWaitHeld(HandleRecord *rec, uint32_t *id, void *msg, uint32_t *dlc, uint32_t *flags, uint32_t *time,
                     uint32_t timeout)
{
    DWORD start = timeGetTime();
    RxRecord frame;
    if (!rasomPop(rec, &frame)) {
        int32_t r;
        for (;;) {
            uint32_t kinds;
            r = readDriverEvent(rec, &frame, &kinds);
            if (r != canERR_NO_MESSAGE) {
                break;
            }
            int32_t w = readWaitStep(rec, start, timeout);
            if (w == READ_WAIT_TIMED_OUT) {
                return canERR_NO_MESSAGE;
            }
            if (w != READ_WAIT_AGAIN) {
                return w;
            }
        }
        if (r != canOK) {
            return r;
        }
    }
    unpackRxRecord(rec, &frame, frame.flags, id, msg, dlc, flags, time);
    return canOK;
}

int32_t readSyncHeld(HandleRecord *rec, uint32_t timeout)
{
    DWORD start = timeGetTime();
    // Records taken out of order still count: the next read skips them.
    while (rec->rasomRead == rec->rasomWrite) {
        if (pollDriverEvents(rec)) {
            // A chip state alone leaves the ring empty; a driver that sends nothing else for
            // ever still lets the timeout pass, and a close or an unload end the call: the hold
            // goes back for a moment each round. Frames it brought answer at once, however long
            // the poll took.
            if (rec->rasomRead == rec->rasomWrite) {
                if ((uint32_t)(timeGetTime() - start) > timeout) {
                    return canERR_TIMED_OUT;
                }
                int32_t w = handleWaitRx(rec, 0, nullptr);
                if (w != canOK) {
                    return w;
                }
            }
            continue;
        }
        int32_t w = readWaitStep(rec, start, timeout);
        if (w == READ_WAIT_TIMED_OUT) {
            return canERR_TIMED_OUT;
        }
        if (w != READ_WAIT_AGAIN) {
            return w;
        }
    }
    return canOK;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifRead(int32_t handle, uint32_t *id, void *msg, uint32_t *dlc,
                                                 uint32_t *flags, uint32_t *time)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = readHeld(rec, id, msg, dlc, flags, time);
    handleLeave(rec);
    return r;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadWait(int32_t handle, uint32_t *id, void *msg, uint32_t *dlc,
                                                     uint32_t *flags, uint32_t *time, uint32_t timeout)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = readWaitHeld(rec, id, msg, dlc, flags, time, timeout);
    handleLeave(rec);
    return r;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadSync(int32_t handle, uint32_t timeout)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = readSyncHeld(rec, timeout);
    handleLeave(rec);
    return r;
}
