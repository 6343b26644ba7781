/* Bus parameters: the time-quanta record and its placement, the 82C200-style bit-timing bytes. */
#ifndef BUS_PARAMS_H
#define BUS_PARAMS_H

#include <stddef.h>
#include <stdint.h>

#include "driver_state.h"

/* The record of TRNX_IOCTL_SET_BUS_PARAMS_TQ and TRNX_IOCTL_GET_BUS_PARAMS_TQ. A caller gives
 * six values per phase; the record holds them in its own order (tqPlace). */
constexpr uint32_t TQ_VALUES = 6;
constexpr uint32_t TQ_STATUS_ACCEPTED = 0;
constexpr uint32_t TQ_STATUS_REFUSED = 1;
struct TqParam {
    uint32_t nominal[TQ_VALUES];
    uint32_t data[TQ_VALUES];
    uint32_t dataValid; /* 1: a CAN FD handle, the data words are meaningful */
    uint32_t status;    /* reply: 0 accepted, 1 refused, other a device failure */
};
static_assert(sizeof(TqParam) == CANIO_TQ_PARAM_SIZE, "tq_param is 56 bytes");
static_assert(offsetof(TqParam, data) == 24, "tq_param layout");
static_assert(offsetof(TqParam, dataValid) == 48, "tq_param layout");
static_assert(offsetof(TqParam, status) == 52, "tq_param layout");

/* The caller's first to sixth values into record words 0..5: word 0 the first, 1 the fifth,
 * 2, 3, 4 the second, third and fourth, 5 the sixth. */
void tqPlace(const uint32_t values[TQ_VALUES], uint32_t words[TQ_VALUES]);
/* The inverse of tqPlace. */
void tqUnplace(const uint32_t words[TQ_VALUES], uint32_t values[TQ_VALUES]);

/* The five nominal bus parameters (bitrate, tseg1, tseg2, sjw, samples) of two bit-timing bytes
 * in the 82C200 register layout, on its 8 MHz reference. */
void c200ToBusParams(uint8_t btr0, uint8_t btr1, uint32_t params[5]);

#endif
