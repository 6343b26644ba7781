/* canifFlushReceiveQueue: the driver's queue and the handle's ring are emptied together. */
#include "driver_state.h"

extern "C" SXLINK_EXPORT int32_t SXAPI canifFlushReceiveQueue(int32_t handle)
{
    int32_t r = handlePrologue(handle);
    if (r != canOK) {
        return r;
    }
    HandleRecord *rec = handleRecordOf(handle);
    int32_t failed = flush_rx_queue(rec->fileHandle);
    VErr v = failed ? canio_map_last_error() : VERR_SUCCESS;
    // The ring goes whatever the driver did: the host asked to forget what was received.
    rec->rasomWrite = rec->rasomRead;
    return failed ? vErrToCanError(rec, v) : canOK;
}
