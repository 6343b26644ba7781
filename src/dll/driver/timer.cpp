/* The device clock: canifReadTimer, sxifReadTimer and sxifReadTimer64 read the channel's clock
 * and convert it with the handle's clock wrap state, which the three share. */
#include <cinttypes>

#include "dbg.h"
#include "timestamp.h"
#include "handle_guard.h"

namespace {

/* The clock in API time units; false when the driver did not answer. */
bool readDeviceTime(HandleRecord *rec, uint32_t *raw, uint64_t *time)
{
    if (read_clock(rec->fileHandle, raw) != 0) {
        return false;
    }
    *time = clockTimeToUser(rec, *raw);
    return true;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadTimer(int32_t handle)
{
    // The result is a time, so the prologue's errors look like one; hosts know this export.
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    uint32_t raw = 0;
    uint64_t t2 = 0;
    if (!readDeviceTime(rec, &raw, &t2)) {
        return handleLeaveWith(rec, 0);
    }
    // unsigned long is 32 bits where the library ships: the line shows what the host gets.
    dbg_printf("canifReadTimer: t=%lu t2=%lu\n", (unsigned long)raw, (unsigned long)(uint32_t)t2);
    return handleLeaveWith(rec, (int32_t)(uint32_t)t2);
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifReadTimer(int32_t handle, uint32_t *time)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (time == nullptr) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    uint32_t raw = 0;
    uint64_t t2 = 0;
    if (!readDeviceTime(rec, &raw, &t2)) {
        return handleLeaveWith(rec, vErrToCanError(rec, canio_map_last_error()));
    }
    *time = (uint32_t)t2;
    dbg_printf("sxifReadTimer: t=%" PRIu32 " t2=%" PRIu32 "\n", raw, *time);
    return handleLeaveWith(rec, canOK);
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifReadTimer64(int32_t handle, uint64_t *time)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (time == nullptr) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    uint32_t raw = 0;
    uint64_t t2 = 0;
    if (!readDeviceTime(rec, &raw, &t2)) {
        return handleLeaveWith(rec, vErrToCanError(rec, canio_map_last_error()));
    }
    *time = t2;
    dbg_printf("sxifReadTimer64: t=%" PRIu32 " t2=%" PRId64 "\n", raw, (int64_t)t2);
    return handleLeaveWith(rec, canOK);
}

/* Not available. */
extern "C" SXLINK_EXPORT int32_t SXAPI canifSetTimer(int32_t handle, uint32_t first, uint32_t second)
{
    (void)handle;
    (void)first;
    (void)second;
    return canERR_PARAM;
}
