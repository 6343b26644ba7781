/* Items 23 to 26: the device's manufacturer and description texts, as the driver writes them in
 * UTF-16 and in the system ANSI code page. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "channel_data_items.h"
#include "canio_request.h"
#include "dbg.h"

namespace {

constexpr uint32_t WIDE_UNIT = 2; /* bytes of one UTF-16 unit */

void traceFailed(uint32_t code, int ok, DWORD returned, DWORD error)
{
    dbg_printf(code == ZDEV_IOCTL_GET_MANUFACTURER_STRING ? "ZDEV_IOCTL_GET_MANUFACTURER_STRING -> %d, %d, 0x%x\n"
                                                          : "ZDEV_IOCTL_GET_DEVICE_DESCR_STRING -> %d, %d, 0x%x\n",
               ok, (int)returned, (unsigned)error);
}

/* A driver that refuses the buffer as too small says so with ERROR_INVALID_PARAMETER. */
int32_t failedAnswer(DWORD error)
{
    return error == ERROR_INVALID_PARAMETER ? canERR_PARAM : canERR_DEVICE_QUERY_FAILED;
}

/* A reply without a terminator among the units the driver wrote gets one right after them, or
 * in the last whole unit; a terminated reply is left as it is. Bytes past the reply are the
 * caller's own (the handle path does not clear them), so a zero there ends nothing. */
void terminateWide(uint8_t *buffer, uint32_t size, DWORD returned)
{
    uint32_t units = size / WIDE_UNIT;
    uint32_t written = returned / WIDE_UNIT < units ? (uint32_t)(returned / WIDE_UNIT) : units;
    for (uint32_t i = 0; i < written; i++) {
        if (buffer[WIDE_UNIT * i] == 0 && buffer[WIDE_UNIT * i + 1] == 0) {
            return;
        }
    }
    uint32_t end = written < units ? written : units - 1;
    buffer[WIDE_UNIT * end] = 0;
    buffer[WIDE_UNIT * end + 1] = 0;
}

int32_t answerWide(const ItemCall &call, uint32_t code)
{
    DWORD returned = 0;
    int ok = canio_ioctl_out(call.device, code, call.buffer, call.size, &returned);
    if (!ok) {
        DWORD error = GetLastError();
        traceFailed(code, ok, returned, error);
        return failedAnswer(error);
    }
    terminateWide(call.buffer, call.size, returned);
    return canOK;
}

int32_t answerAnsi(const ItemCall &call, uint32_t code)
{
    /* The UTF-16 text takes twice the caller's size; a request that large cannot be made. */
    uint64_t wideBytes = (uint64_t)call.size * WIDE_UNIT;
    if (wideBytes > UINT32_MAX) {
        return canERR_NO_MEMORY;
    }
    /* Zeroed, so that a short reply is never followed by stale heap bytes. */
    WCHAR *wide = (WCHAR *)calloc(call.size, sizeof(WCHAR));
    if (wide == nullptr) {
        return canERR_NO_MEMORY;
    }
    DWORD returned = 0;
    int ok = canio_ioctl_out(call.device, code, wide, (uint32_t)wideBytes, &returned);
    if (!ok) {
        DWORD error = GetLastError();
        traceFailed(code, ok, returned, error);
        free(wide);
        return failedAnswer(error);
    }
    wide[call.size - 1] = 0;
    /* size is at most INT_MAX here, since twice it fits 32 bits. */
    WideCharToMultiByte(CP_ACP, 0, wide, -1, (char *)call.buffer, (int)call.size, NULL, NULL);
    free(wide);
    /* A conversion that ran out of room (a multi-byte code page) may leave no terminator. */
    if (memchr(call.buffer, 0, call.size) == nullptr) {
        call.buffer[call.size - 1] = 0;
    }
    return canOK;
}

static_assert(UINT32_MAX / WIDE_UNIT <= (uint32_t)INT_MAX, "a size whose double fits 32 bits fits an int");

} // namespace

int32_t answerManufacturerWide(const ItemCall &call)
{
    return answerWide(call, ZDEV_IOCTL_GET_MANUFACTURER_STRING);
}

int32_t answerManufacturerAnsi(const ItemCall &call)
{
    return answerAnsi(call, ZDEV_IOCTL_GET_MANUFACTURER_STRING);
}

int32_t answerDescriptionWide(const ItemCall &call)
{
    return answerWide(call, ZDEV_IOCTL_GET_DEVICE_DESCR_STRING);
}

int32_t answerDescriptionAnsi(const ItemCall &call)
{
    return answerAnsi(call, ZDEV_IOCTL_GET_DEVICE_DESCR_STRING);
}
