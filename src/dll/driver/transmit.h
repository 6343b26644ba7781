/* The transmit side of a handle: the length rule and the wait for acknowledgements. */
#ifndef TRANSMIT_H
#define TRANSMIT_H

#include <stdint.h>

#include "driver_state.h"
#include "frame_checks.h"

/* canifWriteSync for a call that holds the handle: close waits with it for the frames of an
 * on-bus handle that are still being sent. */
int32_t writeSyncHeld(HandleRecord *rec, uint32_t timeout);

#endif
