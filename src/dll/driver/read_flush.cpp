/* canifFlushReceiveQueue: the driver's queue and the handle's ring are emptied together. */
#include "handle_guard.h"

extern "C" SXLINK_EXPORT int32_t SXAPI canifFlushReceiveQueue(int32_t handle)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    int32_t failed = flush_rx_queue(rec->fileHandle);
    VErr v = failed ? canio_map_last_error() : VERR_SUCCESS;
    // The ring goes whatever the driver did: the host asked to forget what was received.
    rec->rasomWrite = rec->rasomRead;
    r = failed ? vErrToCanError(rec, v) : canOK;
    handleLeave(rec);
    return r;
}
