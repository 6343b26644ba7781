/* canifReadEvent: one driver record as the device delivers it, for hosts that put the handle
 * in raw event mode. Nothing is applied to the handle and the ring is not looked at. */
#include <string.h>

#include "dbg.h"
#include "driver_event.h"
#include "handle_guard.h"

namespace {

int32_t readEventHeld(HandleRecord *rec, uint8_t *buffer)
{
    if (buffer == nullptr || !(rec->modeFlags & MODE_RAW_EVENTS)) {
        return canERR_PARAM;
    }
    DWORD got = 0;
    VErr v = VERR_SUCCESS;
    if (!ReadFile(rec->fileHandle, buffer, DRIVER_EVENT_SIZE, &got, nullptr)) {
        v = canio_map_last_error();
    } else if (got == 0) {
        v = VERR_NO_RECORD;
    } else if (got < DRIVER_EVENT_SIZE) {
        // A short record reads as zeros, as the reading loop takes it; never stale bytes.
        memset(buffer + got, 0, DRIVER_EVENT_SIZE - got);
    }
    switch (v) {
    case VERR_SUCCESS:
        return canOK;
    case VERR_NO_RECORD:
    case VERR_NOT_READY:
        return canERR_NO_MESSAGE;
    case CANIO_HW_NOT_PRESENT:
    case VERR_GEN_FAILURE:
        return canERR_HARDWARE;
    default:
        dbg_printf("RX vErr=%d\n", (int)v);
        return canERR_INTERNAL_ERROR;
    }
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadEvent(int32_t handle, uint8_t *buffer)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = readEventHeld(rec, buffer);
    handleLeave(rec);
    return r;
}

/* Not available. */
extern "C" SXLINK_EXPORT int32_t SXAPI canifReadEvents(int32_t handle, uint32_t first, uint32_t second)
{
    (void)handle;
    (void)first;
    (void)second;
    return canERR_PARAM;
}
