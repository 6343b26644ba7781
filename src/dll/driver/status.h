/* The status word of a handle. */
#ifndef STATUS_H
#define STATUS_H

#include <stdint.h>

#include "driver_state.h"

/* chipState values, as chip-state records and bus on and off set them. */
constexpr uint32_t CHIP_STATE_BUS_OFF = 0x1;
constexpr uint32_t CHIP_STATE_ERROR_PASSIVE = 0x2;
constexpr uint32_t CHIP_STATE_ERROR_WARNING = 0x4;
constexpr uint32_t CHIP_STATE_ERROR_ACTIVE = 0x8;

/* canSTAT_* bits of the handle as it is now (no device read). */
uint32_t handleStatusWord(const HandleRecord *rec);

#endif
