/* Driver ticks to API time: the 32-bit driver counters extended by their wraps and scaled by
 * the handle's tick and time unit. */
#ifndef TIMESTAMP_H
#define TIMESTAMP_H

#include <stdint.h>

#include "driver_state.h"

/* A receive timestamp, with the handle's receive wrap state. */
uint64_t rxTimeToUser(HandleRecord *rec, uint32_t raw);
/* A device clock reading, with the handle's clock wrap state. */
uint64_t clockTimeToUser(HandleRecord *rec, uint32_t raw);
/* ticks * tickUs / timerScale in double precision, truncated; values beyond the 64-bit range
 * give the largest value. Shared by the device-text time, which keeps no wrap state. */
uint64_t scaleDriverTime(double ticks, uint32_t tickUs, uint32_t timerScale);

#endif
