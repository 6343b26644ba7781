/* The 22-byte records a channel device hands out, built as a driver would deliver them. */
#ifndef SXTEST_DRIVER_RECORDS_H
#define SXTEST_DRIVER_RECORDS_H

#include <string.h>

#include "driver_event.h"

struct Rec {
    uint8_t b[DRIVER_EVENT_SIZE];
};

inline void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

/* A record with its tag, second flags byte and time stamp; the rest zero. */
inline Rec head(uint8_t tag, uint32_t timestamp = 0, uint8_t flags2 = 0)
{
    Rec r;
    memset(&r, 0, sizeof r);
    r.b[0] = tag;
    r.b[3] = flags2;
    put32(r.b + 4, timestamp);
    return r;
}

inline Rec chipRec(uint8_t state, uint8_t tx, uint8_t rx)
{
    Rec r = head(DEV_TAG_CHIP_STATE);
    r.b[8] = state;
    r.b[9] = tx;
    r.b[10] = rx;
    return r;
}

#endif
