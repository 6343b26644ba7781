/* The driver's frame flags and the API message flags, both ways. */
#ifndef MESSAGE_FLAGS_H
#define MESSAGE_FLAGS_H

#include <stdint.h>

#include "driver_state.h"

/* Message flags of a received frame record. *id comes in as read and goes out with the extended
 * bit cleared. Applies what the flags report to the handle (error frame seen, overruns, the
 * acknowledgement count). false: the record is an acknowledgement or echo the handle does not
 * deliver, and *msgFlags is not meaningful. */
bool rxMessageFlags(HandleRecord *rec, uint32_t *id, uint8_t driverFlags, uint8_t flags2, uint32_t *msgFlags);

/* Driver flags and second flag byte of a frame to transmit, from message flags that passed the
 * transmit checks. */
void txDriverFlags(const HandleRecord *rec, uint32_t msgFlags, uint8_t *driverFlags, uint8_t *flags2);

/* Object flags of a frame an object buffer holds (ObjBufWriteRecord), from message flags that
 * passed the object-buffer checks: remote and CAN FD as in a driver record, the CAN FD flag and
 * the transmit-only flag in bits of their own. */
uint32_t objBufObjectFlags(uint32_t msgFlags);

#endif
