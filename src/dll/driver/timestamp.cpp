/* Conversion of device clock readings into API time units. */
#include "timestamp.h"

uint64_t clockTimeToUser(HandleRecord *rec, uint32_t raw)
{
    return driverTimeExtendAndScale(&rec->clockWraps, &rec->clockLastRaw, raw, rec);
}
