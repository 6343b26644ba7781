/* Open and close of channel handles: what the open leaves in a record. */
#ifndef OPEN_H
#define OPEN_H

#include <stdint.h>

#include "driver_state.h"

/* The driver's receive queue, in frames. */
constexpr uint32_t OPEN_RX_QUEUE_SIZE = 20480;

/* Values an open leaves in a record. */
constexpr uint32_t OPEN_CHIP_STATE = 1;         /* bus off until bus on */
constexpr uint32_t OPEN_BUS_OUTPUT_CONTROL = 4;
constexpr uint32_t OPEN_TIMER_SCALE = 1000;     /* microseconds per API time unit */
constexpr uint32_t OPEN_DRIVER_TICK_US = 10;
constexpr uint32_t OPEN_CLASSIC_MAX_DATA = 8;
constexpr uint32_t OPEN_FD_MAX_DATA = 64;

/* Resets a record to the free state: all zero, no device. */
void handleRecordClear(HandleRecord *rec);
/* What close and shutdown give back of an open record (close.cpp), with no call left in it:
 * its analyzer, device texts, notification thread, handles (left invalid) and receive ring. */
void handleResourcesFree(HandleRecord *rec);

#endif
