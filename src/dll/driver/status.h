/* The status word of a handle. */
#ifndef STATUS_H
#define STATUS_H

#include <stdint.h>

#include "bus_control.h"
#include "driver_state.h"

/* chipState values besides bus off and error active, which bus off and on set: chip-state
 * records bring these two as well. */
constexpr uint32_t CHIP_STATE_ERROR_PASSIVE = 0x2;
constexpr uint32_t CHIP_STATE_ERROR_WARNING = 0x4;

/* canSTAT_* bits of the handle as it is now (no device read). */
uint32_t handleStatusWord(const HandleRecord *rec);

#endif
