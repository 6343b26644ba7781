/* Nominal and data-phase bit timing: five values, a plain bitrate, 82C200-style bit-timing bytes,
 * the CAN FD data phase and its secondary sample point. The library keeps no table of bitrates:
 * every value reaches the driver as the caller gave it, and the driver accepts or refuses it. */
#include "bus_params.h"
#include "bus_control.h"
#include "handle_guard.h"

namespace {

/* The second value of TRNX_IOCTL_SET_BITRATE that goes with every plain bitrate. */
constexpr uint32_t BITRATE_SECOND_VALUE = 75;

/* 82C200 timing: quanta of 64 periods of its 512 MHz-scaled reference, that is 8 MHz / prescaler. */
constexpr uint32_t C200_REFERENCE = 512000000u;
constexpr uint32_t C200_QUANTUM_PERIODS = 64;

/* The sixth value of canifGetBusParams. */
constexpr uint32_t BUS_PARAMS_SIXTH = 1;

void store(uint32_t *out, uint32_t value)
{
    if (out) {
        *out = value;
    }
}

} // namespace

void c200ToBusParams(uint8_t btr0, uint8_t btr1, uint32_t params[5])
{
    uint32_t sjw = (uint32_t)(btr0 >> 6) + 1;
    uint32_t prescaler = (uint32_t)(btr0 & 0x3F) + 1;
    uint32_t tseg1 = (uint32_t)(btr1 & 0x0F) + 1;
    uint32_t tseg2 = (uint32_t)((btr1 & 0x70) >> 4) + 1;
    uint32_t samples = (btr1 & 0x80) ? 3 : 1;
    // Both divisions truncate, in this order; every byte value gives a divisor of at least 64 and 3.
    params[0] = C200_REFERENCE / (prescaler * C200_QUANTUM_PERIODS) / (tseg1 + tseg2 + 1);
    params[1] = tseg1;
    params[2] = tseg2;
    params[3] = sjw;
    params[4] = samples;
}

namespace {

int32_t setBusParamsHeld(HandleRecord *rec, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                         uint32_t samples)
{
    bool wasOn = false;
    int32_t r = busOffForChange(rec, &wasOn);
    if (r != 0) {
        return r;
    }
    int32_t change = canOK;
    bool failed = set_chip_param(rec->fileHandle, bitrate, tseg1, tseg2, sjw, samples) != 0;
    if (failed) {
        change = lastRequestError(rec);
    } else {
        rec->busParams[0] = bitrate;
        rec->busParams[1] = tseg1;
        rec->busParams[2] = tseg2;
        rec->busParams[3] = sjw;
        rec->busParams[4] = samples;
    }
    return busResultRuleA(failed, change, busBackOn(rec, wasOn));
}

int32_t getBusParamsHeld(HandleRecord *rec, uint32_t *bitrate, uint32_t *tseg1, uint32_t *tseg2, uint32_t *sjw,
                         uint32_t *samples, uint32_t *sixth)
{
    uint32_t *p = rec->busParams;
    // get_chip_param writes the cache only when the request succeeded; its 0 / -1 goes through
    // the status mapping as it is, so a failure is canERR_INTERNAL_ERROR.
    int32_t r = get_chip_param(rec->fileHandle, &p[0], &p[1], &p[2], &p[3], &p[4]);
    if (r != 0) {
        return vErrToCanError(rec, (VErr)r);
    }
    store(bitrate, p[0]);
    store(tseg1, p[1]);
    store(tseg2, p[2]);
    store(sjw, p[3]);
    store(samples, p[4]);
    store(sixth, BUS_PARAMS_SIXTH);
    return canOK;
}

int32_t setBusParamsFdHeld(HandleRecord *rec, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw)
{
    bool wasOn = false;
    int32_t r = busOffForChange(rec, &wasOn);
    if (r != 0) {
        return r;
    }
    if (!(rec->modeFlags & MODE_CAN_FD)) {
        return canERR_INVALID_HANDLE;
    }
    int32_t change = canOK;
    bool failed = set_chip_param_fd(rec->fileHandle, bitrate, tseg1, tseg2, sjw) != 0;
    if (failed) {
        change = lastRequestError(rec);
    } else {
        rec->fdBusParams[0] = bitrate;
        rec->fdBusParams[1] = tseg1;
        rec->fdBusParams[2] = tseg2;
        rec->fdBusParams[3] = sjw;
    }
    return busResultRuleA(failed, change, busBackOn(rec, wasOn));
}

int32_t getBusParamsFdHeld(HandleRecord *rec, uint32_t *bitrate, uint32_t *tseg1, uint32_t *tseg2, uint32_t *sjw)
{
    uint32_t *p = rec->fdBusParams;
    int32_t r = get_chip_param_fd(rec->fileHandle, &p[0], &p[1], &p[2], &p[3]);
    if (r != 0) {
        return vErrToCanError(rec, (VErr)r);
    }
    store(bitrate, p[0]);
    store(tseg1, p[1]);
    store(tseg2, p[2]);
    store(sjw, p[3]);
    return canOK;
}

int32_t setBusParamsC200Held(HandleRecord *rec, uint8_t btr0, uint8_t btr1)
{
    bool wasOn = false;
    int32_t r = busOffForChange(rec, &wasOn);
    if (r != 0) {
        return r;
    }
    uint32_t p[5];
    c200ToBusParams(btr0, btr1, p);
    if (set_chip_param(rec->fileHandle, p[0], p[1], p[2], p[3], p[4]) != 0) {
        return lastRequestError(rec);
    }
    for (int i = 0; i < 5; i++) {
        rec->busParams[i] = p[i];
    }
    return busBackOn(rec, wasOn);
}

int32_t setBitrateHeld(HandleRecord *rec, uint32_t bitrate)
{
    bool wasOn = false;
    int32_t r = busOffForChange(rec, &wasOn);
    if (r != 0) {
        return r;
    }
    if (set_bitrate(rec->fileHandle, bitrate, BITRATE_SECOND_VALUE) != 0) {
        return lastRequestError(rec);
    }
    // The driver chose the segments; the cache learns them (and keeps what it had on a failure).
    uint32_t *p = rec->busParams;
    get_chip_param(rec->fileHandle, &p[0], &p[1], &p[2], &p[3], &p[4]);
    return busBackOn(rec, wasOn);
}

} // namespace

/* Each export holds the handle for the whole of its cycle: bus off, the change, bus on again. */

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetBusParams(int32_t handle, uint32_t bitrate, uint32_t tseg1,
                                                         uint32_t tseg2, uint32_t sjw, uint32_t samples,
                                                         uint32_t reserved)
{
    (void)reserved;
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, setBusParamsHeld(rec, bitrate, tseg1, tseg2, sjw, samples));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifGetBusParams(int32_t handle, uint32_t *bitrate, uint32_t *tseg1,
                                                         uint32_t *tseg2, uint32_t *sjw, uint32_t *samples,
                                                         uint32_t *sixth)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, getBusParamsHeld(rec, bitrate, tseg1, tseg2, sjw, samples, sixth));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetBusParamsFd(int32_t handle, uint32_t bitrate, uint32_t tseg1,
                                                           uint32_t tseg2, uint32_t sjw)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, setBusParamsFdHeld(rec, bitrate, tseg1, tseg2, sjw));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifGetBusParamsFd(int32_t handle, uint32_t *bitrate, uint32_t *tseg1,
                                                           uint32_t *tseg2, uint32_t *sjw)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, getBusParamsFdHeld(rec, bitrate, tseg1, tseg2, sjw));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetBusParamsC200(int32_t handle, uint8_t btr0, uint8_t btr1)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, setBusParamsC200Held(rec, btr0, btr1));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetBitrate(int32_t handle, uint32_t bitrate)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, setBitrateHeld(rec, bitrate));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifFdSecondarySamplePoint(int32_t handle, int32_t *value, uint32_t second)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (secondary_sample_point(rec->fileHandle, (uint32_t *)value, second) != 0) {
        return handleLeaveWith(rec, lastRequestError(rec));
    }
    return handleLeaveWith(rec, canOK);
}
