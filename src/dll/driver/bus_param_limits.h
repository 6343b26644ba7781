/* The bus-parameter limits request of the channel-request family. */
#ifndef BUS_PARAM_LIMITS_H
#define BUS_PARAM_LIMITS_H

#include <stdint.h>

#include "canio.h"

constexpr uint32_t BUS_PARAM_LIMITS_SIZE = 20;

/* Status result: 0 and the five reply words to the outs that are not NULL, or the VErr of the
 * system error (outs untouched). */
int32_t get_bus_param_limits(HANDLE device, uint32_t *w0, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4);

#endif
