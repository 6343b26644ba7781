/* Conversion of driver timestamps and clock readings into API time units. */
#include "timestamp.h"

namespace {

constexpr double WRAP = 4294967296.0;
/* A counter that steps back by less than half its range has not wrapped: records that arrive
 * slightly out of order, or a clock that is set back, only step back. */
constexpr uint32_t HALF_RANGE = 0x80000000u;

uint64_t extendAndScale(double *wraps, uint32_t *lastRaw, uint32_t raw, const HandleRecord *rec)
{
    if (raw < *lastRaw && *lastRaw - raw >= HALF_RANGE) {
        *wraps += WRAP;
    }
    *lastRaw = raw;
    return scaleDriverTime((double)raw + *wraps, rec->driverTickUs, rec->timerScale);
}

} // namespace

uint64_t scaleDriverTime(double ticks, uint32_t tickUs, uint32_t timerScale)
{
    double t = (ticks * (double)tickUs) / (double)timerScale;
    // Converting a double outside the target range is undefined; saturate instead (this also
    // catches the infinity and NaN of a zero time unit).
    if (!(t < 18446744073709551616.0)) {
        return UINT64_MAX;
    }
    return t > 0.0 ? (uint64_t)t : 0;
}

uint64_t rxTimeToUser(HandleRecord *rec, uint32_t raw)
{
    return extendAndScale(&rec->rxWraps, &rec->rxLastRaw, raw, rec);
}

uint64_t clockTimeToUser(HandleRecord *rec, uint32_t raw)
{
    return extendAndScale(&rec->clockWraps, &rec->clockLastRaw, raw, rec);
}
