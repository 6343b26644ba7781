/* Driver ticks to API time: the 32-bit driver counters extended by their wraps and scaled by
 * the handle's tick and time unit. */
#ifndef TIMESTAMP_H
#define TIMESTAMP_H

#include <stdint.h>

#include "driver_state.h"

/* ticks * tickUs / timerScale in double precision, truncated; values beyond the 64-bit range
 * give the largest value. Shared by the device-text time, which keeps no wrap state. */
inline uint64_t scaleDriverTime(double ticks, uint32_t tickUs, uint32_t timerScale)
{
    double t = (ticks * (double)tickUs) / (double)timerScale;
    // Converting a double outside the target range is undefined; saturate instead (this also
    // catches the infinity and NaN of a zero time unit).
    if (!(t < 18446744073709551616.0)) {
        return UINT64_MAX;
    }
    return t > 0.0 ? (uint64_t)t : 0;
}

/* raw extended by the wraps counted in *wraps (a multiple of 2^32) against *lastRaw, both kept,
 * and scaled. A counter that steps back by less than half its range has not wrapped: records
 * that arrive slightly out of order, or a clock that is set back, only step back. */
inline uint64_t driverTimeExtendAndScale(double *wraps, uint32_t *lastRaw, uint32_t raw, const HandleRecord *rec)
{
    if (raw < *lastRaw && *lastRaw - raw >= 0x80000000u) {
        *wraps += 4294967296.0;
    }
    *lastRaw = raw;
    return scaleDriverTime((double)raw + *wraps, rec->driverTickUs, rec->timerScale);
}

/* A receive timestamp, with the handle's receive wrap state; inline, as every frame has one. */
inline uint64_t rxTimeToUser(HandleRecord *rec, uint32_t raw)
{
    return driverTimeExtendAndScale(&rec->rxWraps, &rec->rxLastRaw, raw, rec);
}
/* A device clock reading, with the handle's clock wrap state. */
uint64_t clockTimeToUser(HandleRecord *rec, uint32_t raw);

#endif
