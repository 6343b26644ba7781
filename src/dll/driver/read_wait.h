/* The wait of the waiting reads: look again at least every 10 ms, so that a frame is seen soon
 * even when a signal of the receive event was missed. */
#ifndef READ_WAIT_H
#define READ_WAIT_H

#include <stdint.h>

#include "driver_state.h"

/* Called after an attempt that found nothing, with the timeGetTime() of the read's start.
 * true: more than timeout milliseconds have passed (unsigned, so a wrap of the millisecond
 * counter does not matter; 0xFFFFFFFF never passes). false: the thread waited on the handle's
 * receive event for at most 10 ms and the caller tries again. */
bool readWaitTimedOut(HandleRecord *rec, DWORD start, uint32_t timeout);

#endif
