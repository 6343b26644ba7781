/* The wait of the waiting reads: look again at least every 10 ms, so that a frame is seen soon
 * even when a signal of the receive event was missed. */
#ifndef READ_WAIT_H
#define READ_WAIT_H

#include <stdint.h>

#include "driver_state.h"

constexpr int32_t READ_WAIT_AGAIN = 0;
constexpr int32_t READ_WAIT_TIMED_OUT = 1;

/* Called, with the handle held, after an attempt that found nothing, with the timeGetTime() of
 * the read's start. READ_WAIT_TIMED_OUT: more than timeout milliseconds have passed (unsigned,
 * so a wrap of the millisecond counter does not matter; 0xFFFFFFFF never passes).
 * READ_WAIT_AGAIN: the thread waited on the handle's receive event for at most 10 ms and the
 * caller tries again. A negative API error: the handle is being closed or the library unloaded,
 * and the caller returns it at once. */
int32_t readWaitStep(HandleRecord *rec, DWORD start, uint32_t timeout);

#endif
