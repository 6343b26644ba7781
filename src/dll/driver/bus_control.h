/* Bus on and off, and the rule every bus-parameter setter follows: a parameter the driver takes
 * only off bus is changed by going off bus, changing it and going on bus again. */
#ifndef BUS_CONTROL_H
#define BUS_CONTROL_H

#include <stdint.h>

#include "driver_state.h"

/* chipState after a successful bus on and bus off. */
constexpr uint32_t CHIP_STATE_ERROR_ACTIVE = 8;
constexpr uint32_t CHIP_STATE_BUS_OFF = 1;
constexpr uint32_t HANDLE_STATE_ON_BUS = 0x1;

/* The API error of the request that just failed on the handle's device: its system error as a
 * VErr through vErrToCanError. Call it right after the failed request. */
int32_t lastRequestError(const HandleRecord *rec);

/* canifBusOn and canifBusOff for a call that holds the handle. */
int32_t busOnHeld(HandleRecord *rec);
int32_t busOffHeld(HandleRecord *rec);

/* For a setter that holds the handle, so that the whole off-change-on cycle is one call on it:
 * notes whether the handle is on bus and, if so, takes it off bus. 0, or the error of bus off
 * (then nothing was changed). */
int32_t busOffForChange(HandleRecord *rec, bool *wasOn);
/* Bus on when the handle was on bus at the start, else 0. */
int32_t busBackOn(HandleRecord *rec, bool wasOn);

/* Result rule A of the setters: a failed change gives its own error and the result of bus on is
 * dropped; a successful change gives the result of bus on. */
static inline int32_t busResultRuleA(bool changeFailed, int32_t changeError, int32_t onResult)
{
    return changeFailed ? changeError : onResult;
}

#endif
