/* Reading frames in order: canifRead, canifReadWait and canifReadSync. Frames come out of the
 * handle's receive ring first; only an empty ring sends the read to the device. */
#include "driver_event.h"
#include "driver_poll.h"
#include "read_wait.h"
#include "rxring.h"

extern "C" SXLINK_EXPORT int32_t SXAPI canifRead(int32_t handle, uint32_t *id, void *msg, uint32_t *dlc,
                                                 uint32_t *flags, uint32_t *time)
{
    int32_t r = handlePrologue(handle);
    if (r != canOK) {
        return r;
    }
    HandleRecord *rec = handleRecordOf(handle);
    RxRecord frame;
    if (!rasomPop(rec, &frame)) {
        // Nothing older is waiting, so a frame straight from the device keeps the order.
        uint32_t kinds;
        r = readDriverEvent(rec, &frame, &kinds);
        if (r != canOK) {
            pollDriverEvents(rec);
            return r;
        }
    }
    unpackRxRecord(rec, &frame, frame.flags, id, msg, dlc, flags, time);
    return canOK;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadWait(int32_t handle, uint32_t *id, void *msg, uint32_t *dlc,
                                                     uint32_t *flags, uint32_t *time, uint32_t timeout)
{
    int32_t r = handlePrologue(handle);
    if (r != canOK) {
        return r;
    }
    HandleRecord *rec = handleRecordOf(handle);
    DWORD start = timeGetTime();
    RxRecord frame;
    if (!rasomPop(rec, &frame)) {
        for (;;) {
            uint32_t kinds;
            r = readDriverEvent(rec, &frame, &kinds);
            if (r != canERR_NO_MESSAGE) {
                break;
            }
            if (readWaitTimedOut(rec, start, timeout)) {
                return canERR_NO_MESSAGE;
            }
        }
        if (r != canOK) {
            return r;
        }
    }
    unpackRxRecord(rec, &frame, frame.flags, id, msg, dlc, flags, time);
    return canOK;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadSync(int32_t handle, uint32_t timeout)
{
    int32_t r = handlePrologue(handle);
    if (r != canOK) {
        return r;
    }
    HandleRecord *rec = handleRecordOf(handle);
    DWORD start = timeGetTime();
    // Records taken out of order still count: the next read skips them.
    while (rec->rasomRead == rec->rasomWrite) {
        if (pollDriverEvents(rec)) {
            continue; // a chip state alone leaves the ring empty
        }
        if (readWaitTimedOut(rec, start, timeout)) {
            return canERR_TIMED_OUT;
        }
    }
    return canOK;
}
