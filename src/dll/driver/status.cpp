/* The handle's state as the host reads it: the status word, the error counters, and the request
 * that has the driver report its chip state. Each look first drains the device, so that the
 * chip state and counters are those of the last record the driver has. */
#include "driver_event.h"
#include "driver_poll.h"
#include "handle_guard.h"
#include "status.h"

uint32_t handleStatusWord(const HandleRecord *rec)
{
    uint32_t status = 0;
    // One chip-state bit at most; the worst state present decides.
    if (rec->chipState & CHIP_STATE_BUS_OFF) {
        status |= canSTAT_BUS_OFF;
    } else if (rec->chipState & CHIP_STATE_ERROR_PASSIVE) {
        status |= canSTAT_ERROR_PASSIVE;
    } else if (rec->chipState & CHIP_STATE_ERROR_WARNING) {
        status |= canSTAT_ERROR_WARNING;
    } else if (rec->chipState & CHIP_STATE_ERROR_ACTIVE) {
        status |= canSTAT_ERROR_ACTIVE;
    }
    if (rec->txErrors > 0) {
        status |= canSTAT_TX_ERR;
    }
    if (rec->rxErrors > 0) {
        status |= canSTAT_RX_ERR;
    }
    if (rec->hwOverrun) {
        status |= canSTAT_HW_OVERRUN;
    }
    if (rec->swOverrun) {
        status |= canSTAT_SW_OVERRUN;
    }
    if (rec->txCounter != 0) {
        status |= canSTAT_TX_PENDING;
    }
    if (rec->rasomRead != rec->rasomWrite) {
        status |= canSTAT_RX_PENDING;
    }
    return status;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadStatus(int32_t handle, uint32_t *status)
{
    if (status == nullptr) {
        return canERR_PARAM;
    }
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    pollDriverEventsUntil(rec, EVENT_KIND_CHIP_STATE, 0);
    *status = handleStatusWord(rec);
    handleLeave(rec);
    return canOK;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadErrorCounters(int32_t handle, uint32_t *txErrors, uint32_t *rxErrors,
                                                              uint32_t *overruns)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    pollDriverEventsUntil(rec, EVENT_KIND_CHIP_STATE, 0);
    if (txErrors != nullptr) {
        *txErrors = rec->txErrors;
    }
    if (rxErrors != nullptr) {
        *rxErrors = rec->rxErrors;
    }
    if (overruns != nullptr) {
        *overruns = rec->overrunCount;
    }
    handleLeave(rec);
    return canOK;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifRequestChipStatus(int32_t handle)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    // The answer comes as a chip-state record, which the next read applies.
    if (request_chip_state(rec->fileHandle) != 0) {
        return handleLeaveWith(rec, vErrToCanError(rec, canio_map_last_error()));
    }
    return handleLeaveWith(rec, canOK);
}
