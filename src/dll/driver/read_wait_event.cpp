/* canifWaitForEvent: returns at once when anything can be read or has arrived, else blocks on
 * the receive event for the whole timeout. */
#include "canio_device.h"
#include "driver_poll.h"
#include "handle_guard.h"

namespace {

bool ringNotEmpty(const HandleRecord *rec)
{
    return rec->rasomRead != rec->rasomWrite;
}

int32_t waitForEventHeld(HandleRecord *rec, uint32_t timeout)
{
    if (pollDriverEvents(rec) || ringNotEmpty(rec)) {
        return canOK;
    }
    // Takes a signal that is already pending, so that the long wait below is for new records.
    WaitForSingleObject(rec->rxEvent, 0);
    uint32_t pending = 0;
    if (canio_get_rx_pending(rec->fileHandle, &pending) != 0) {
        pending = 0;
    }
    if (pending > 0) {
        return canOK;
    }
    // Records may have come between the first look and the consumed signal.
    if (pollDriverEvents(rec) || ringNotEmpty(rec)) {
        return canOK;
    }
    // The one long wait; a close or an unload of another thread ends it.
    DWORD w = WAIT_FAILED;
    int32_t r = handleWaitRx(rec, timeout, &w);
    if (r != canOK) {
        return r;
    }
    return w == WAIT_TIMEOUT ? canERR_TIMED_OUT : canOK;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifWaitForEvent(int32_t handle, uint32_t timeout)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = waitForEventHeld(rec, timeout);
    handleLeave(rec);
    return r;
}
