/* The simulated driver's request log, read back. */
#ifndef SXTEST_REQUEST_LOG_H
#define SXTEST_REQUEST_LOG_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "carddrv.h"

/* Every control request logged since the last clear, oldest first. */
inline std::vector<CarddrvLogEntry> controlLog()
{
    std::vector<CarddrvLogEntry> l;
    for (long at = carddrv_log_find(CARDDRV_OP_CONTROL, 0, 0); at >= 0;
         at = carddrv_log_find(CARDDRV_OP_CONTROL, 0, (size_t)at + 1)) {
        CarddrvLogEntry e;
        carddrv_log_get((size_t)at, &e);
        l.push_back(e);
    }
    return l;
}

/* Control requests of `code` (0: of every code) logged since the last clear. */
inline size_t controlRequestCount(uint32_t code)
{
    size_t n = 0;
    for (long at = carddrv_log_find(CARDDRV_OP_CONTROL, code, 0); at >= 0;
         at = carddrv_log_find(CARDDRV_OP_CONTROL, code, size_t(at) + 1)) {
        n++;
    }
    return n;
}

#endif
