/* The transmit side of a handle: the length rule and the wait for acknowledgements. */
#ifndef TRANSMIT_H
#define TRANSMIT_H

#include <stdint.h>

#include "driver_state.h"
#include "frame_checks.h"

/* Close waits with it for the frames of an on-bus handle that are still being sent. */
extern "C" SXLINK_EXPORT int32_t SXAPI canifWriteSync(int32_t handle, uint32_t timeout);

#endif
