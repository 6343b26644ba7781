/* The transceiver (driver) mode: two values the host library and the kernel driver agree on,
 * passed through unchanged. The bus state is not touched. */
#include "bus_control.h"

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetDriverMode(int32_t handle, uint32_t first, uint32_t second)
{
    int32_t r = handlePrologue(handle);
    if (r != 0) {
        return r;
    }
    HandleRecord *rec = handleRecordOf(handle);
    if (set_transceiver_mode(rec->fileHandle, first, second) != 0) {
        return lastRequestError(rec);
    }
    return canOK;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifGetDriverMode(int32_t handle, uint32_t *first, uint32_t *second)
{
    int32_t r = handlePrologue(handle);
    if (r != 0) {
        return r;
    }
    HandleRecord *rec = handleRecordOf(handle);
    if (get_transceiver_mode(rec->fileHandle, first, second) != 0) {
        return lastRequestError(rec);
    }
    return canOK;
}
