/* The device utilities: beep, self test, LEDs, identity, device mode, ping and customer data.
 * Each checks the handle and its own arguments, makes one request on the handle's channel
 * device and maps the driver status. */
#include <string.h>

#include "canio_device.h"
#include "dbg.h"
#include "driver_state.h"
#include "handle_guard.h"

namespace {

/* Customer data lives in these user numbers of the device's user parameters. */
constexpr int32_t CUSTOMER_DATA_USER_FIRST = 100;
// Both ends belong to the range, so user numbers 100 and 200 are accepted while 99 and 201 are
// refused.
constexpr int32_t CUSTOMER_DATA_USER_LAST = 200;

/* The identity word: the first min(size, 4) bytes of value, the rest zero. */
uint32_t identityOf(const void *value, uint32_t size)
{
    uint32_t v = 0;
    uint8_t bytes[4] = {0, 0, 0, 0};
    // With size 0 the copy is skipped and value may be NULL. The callers refuse NULL with any
    // other size before they come here.
    if (size != 0) {
        memcpy(bytes, value, size < 4 ? size : 4);
    }
    // Going from the last byte down puts byte 0 in the lowest position whatever the byte order of
    // the host: the three bytes 01 02 03 give 0x00030201, and a fifth byte would have no
    // influence.
    for (int i = 3; i >= 0; i--) {
        v = (v << 8) | bytes[i];
    }
    return v;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI sxifBeep(int32_t handle, uint32_t value1, uint32_t value2)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifBeep\n");
    return handleLeaveWith(rec, lastErrorResult(rec, canio_beep(rec->fileHandle, value1, value2)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifSelfTest(int32_t handle, uint32_t *result)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (result == nullptr) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    dbg_printf("sxifSelfTest\n");
    return handleLeaveWith(rec, lastErrorResult(rec, canio_self_test(rec->fileHandle, result)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifFlashLeds(int32_t handle, uint32_t action, uint32_t timeout)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifFlashLeds\n");
    return handleLeaveWith(rec, lastErrorResult(rec, ledctrl(rec->fileHandle, action, timeout)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifAnnounceIdentity(int32_t handle, const void *value, uint32_t size)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (value == nullptr && size != 0) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    // A device that does not take the identity is no error of the host's.
    canio_announce_identity(rec->fileHandle, identityOf(value, size));
    return handleLeaveWith(rec, canOK);
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifAnnounceIdentityEx(int32_t handle, uint32_t type, const void *value,
                                                              uint32_t size)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (value == nullptr && size != 0) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    uint32_t v = identityOf(value, size);
    if (type == 0) {
        canio_announce_identity(rec->fileHandle, v);
    } else if (type == 1) {
        canio_announce_identity_ex(rec->fileHandle, v);
    } else {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    return handleLeaveWith(rec, canOK);
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifDeviceSetMode(int32_t handle, uint32_t mode)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifDeviceSetMode\n");
    return handleLeaveWith(rec, vErrToCanError(rec, (VErr)canio_device_set_mode(rec->fileHandle, mode)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifDeviceGetMode(int32_t handle, uint32_t *mode)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (mode == nullptr) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    dbg_printf("sxifDeviceGetMode\n");
    return handleLeaveWith(rec, vErrToCanError(rec, (VErr)canio_device_get_mode(rec->fileHandle, mode)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifPingRequest(int32_t handle, uint32_t *time)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifPingRequest\n");
    return handleLeaveWith(rec, lastErrorResult(rec, canio_ping_request(rec->fileHandle, time)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifPingGetLatest(int32_t handle, uint32_t *first, uint32_t *second)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifPingGetLatest\n");
    return handleLeaveWith(rec, lastErrorResult(rec, canio_ping_get_latest(rec->fileHandle, first, second)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifReadDeviceCustomerData(int32_t handle, int32_t userNumber,
                                                                  int32_t itemNumber, void *data, uint32_t size)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (itemNumber != 0 || userNumber < CUSTOMER_DATA_USER_FIRST || userNumber > CUSTOMER_DATA_USER_LAST) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    dbg_printf("sxifReadDeviceCustomerData\n");
    // The customer's data is item 1 of the user parameter.
    return handleLeaveWith(
        rec, vErrToCanError(rec, (VErr)read_user_param(rec->fileHandle, (uint32_t)userNumber, 1, data, size)));
}
