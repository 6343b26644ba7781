/* Draining a channel device of its pending driver records before the handle's state is looked at. */
#ifndef DRIVER_POLL_H
#define DRIVER_POLL_H

#include <stdint.h>

#include "driver_state.h"

/* Reads until the driver has nothing left; true when anything arrived. */
bool pollDriverEvents(HandleRecord *rec);
/* Drains, then waits for more until a record of one of the EVENT_KIND_* bits in kindMask has
 * arrived (true) or timeout milliseconds have passed (false). A timeout of 0 only drains. */
bool pollDriverEventsUntil(HandleRecord *rec, uint32_t kindMask, uint32_t timeout);

#endif
