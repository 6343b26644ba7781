/* canifWaitForEvent: returns at once when anything can be read or has arrived, else blocks on
 * the receive event for the whole timeout. */
#include "canio_device.h"
#include "driver_poll.h"

namespace {

bool ringNotEmpty(const HandleRecord *rec)
{
    return rec->rasomRead != rec->rasomWrite;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifWaitForEvent(int32_t handle, uint32_t timeout)
{
    int32_t r = handlePrologue(handle);
    if (r != canOK) {
        return r;
    }
    HandleRecord *rec = handleRecordOf(handle);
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
    if (WaitForSingleObject(rec->rxEvent, timeout) == WAIT_TIMEOUT) {
        return canERR_TIMED_OUT;
    }
    return canOK;
}
