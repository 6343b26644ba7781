/* canifBusOn and canifBusOff, and the off-bus/change/on-again cycle of the setters. */
#include <string.h>

#include "bus_control.h"
#include "handle_guard.h"
#include "rxring.h"
#include "dbg.h"

int32_t lastRequestError(const HandleRecord *rec)
{
    return vErrToCanError(rec, canio_map_last_error());
}

int32_t busOffForChange(HandleRecord *rec, bool *wasOn)
{
    *wasOn = (rec->state & HANDLE_STATE_ON_BUS) != 0;
    return *wasOn ? busOffHeld(rec) : canOK;
}

int32_t busBackOn(HandleRecord *rec, bool wasOn)
{
    return wasOn ? busOnHeld(rec) : canOK;
}

int32_t busOnHeld(HandleRecord *rec)
{
    if (rec->state & HANDLE_STATE_ON_BUS) {
        activate_channel(rec->fileHandle);
        return canOK;
    }

    rec->rasomWrite = 0;
    rec->rasomRead = 0;
    if (rec->rasomBuffer != nullptr) {
        memset(&rec->rasomBuffer[0], 0, sizeof rec->rasomBuffer[0]);
    }
    rec->txErrors = 0;
    rec->rxErrors = 0;
    rec->txCounter = 0;
    memset(&rec->busStats1, 0, sizeof rec->busStats1);
    memset(&rec->busStats2, 0, sizeof rec->busStats2);

    // The receive event is handed over again at every bus on; without it reads still poll.
    set_notification_event(rec->fileHandle, rec->rxEvent, 1);

    if (!(rec->modeFlags & MODE_KEEP_CLOCKS)) {
        rec->rxWraps = 0.0;
        rec->rxLastRaw = 0;
        rec->clockWraps = 0.0;
        rec->clockLastRaw = 0;
        reset_clock(rec->fileHandle);
    }

    VErr v = VERR_SUCCESS;
    if (activate_channel(rec->fileHandle) != 0) {
        v = canio_map_last_error();
    }
    // Give the controller a moment to join the bus, whatever it answered.
    Sleep(1);
    if (v != VERR_SUCCESS) {
        dbg_printf("canERR_PARAM: Originates from TRNX_ERROR: %d", (int)v);
        return vErrToCanError(rec, v);
    }
    rec->state |= HANDLE_STATE_ON_BUS;
    rec->chipState = CHIP_STATE_ERROR_ACTIVE;
    return canOK;
}

int32_t busOffHeld(HandleRecord *rec)
{
    const bool wasOn = (rec->state & HANDLE_STATE_ON_BUS) != 0;
    // A channel that is off bus may refuse to be taken off again; that changes nothing.
    if (deactivate_channel(rec->fileHandle) != 0 && wasOn) {
        return lastRequestError(rec);
    }
    flush_rx_queue(rec->fileHandle);
    rec->rasomWrite = rec->rasomRead;
    rec->txCounter = 0;
    rec->state &= ~HANDLE_STATE_ON_BUS;
    rec->chipState = CHIP_STATE_BUS_OFF;
    return canOK;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifBusOn(int32_t handle)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, busOnHeld(rec));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifBusOff(int32_t handle)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, busOffHeld(rec));
}
