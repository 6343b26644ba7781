/* The transceiver (driver) mode: two values the host library and the kernel driver agree on,
 * passed through unchanged. The bus state is not touched. */
#include "bus_control.h"
#include "handle_guard.h"

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetDriverMode(int32_t handle, uint32_t first, uint32_t second)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (set_transceiver_mode(rec->fileHandle, first, second) != 0) {
        return handleLeaveWith(rec, lastRequestError(rec));
    }
    return handleLeaveWith(rec, canOK);
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifGetDriverMode(int32_t handle, uint32_t *first, uint32_t *second)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (get_transceiver_mode(rec->fileHandle, first, second) != 0) {
        return handleLeaveWith(rec, lastRequestError(rec));
    }
    return handleLeaveWith(rec, canOK);
}
