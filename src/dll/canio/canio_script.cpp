/* Script-slot control and environment-variable requests, with the two status-word tables. */
#include <string.h>

#include "canio_request.h"
#include "canio_script.h"
#include "dbg.h"

namespace {

// Cuts the handle to 32 bits to suit the trace's %x; the result is for printing only, not for use
// as a handle.
unsigned hnd(HANDLE device)
{
    return (unsigned)(uintptr_t)device;
}

// Copies the bytes instead of casting the pointer, so p needs no alignment.
uint32_t word32(const void *p)
{
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

} // namespace

VErr canio_script_status(const void *record)
{
    // One offset serves both script records because their first four fields match; the header's
    // asserts hold status at 12 in each.
    uint32_t status = word32((const uint8_t *)record + offsetof(ScriptControlRequest, status));
    switch (status) {
    case 0:
        return VERR_SUCCESS;
    case 1:
    case 4:
    case 7:
        return VERR_NO_MEMORY;
    case 2:
    case 3:
    case 5:
    case 6:
    case 8:
        return VERR_DEVICE_REFUSED;
    case 16:
        return VERR_BUSY;
    case 20:
    case 43:
        return VERR_NOT_SUPPORTED;
    case 22:
        return VERR_SCRIPT_STATUS_22;
    case 23:
        return VERR_INVALID_ARGUMENT;
    default:
        return VERR_SCRIPT_UNEXPECTED;
    }
}

VErr canio_envvar_status(uint32_t status)
{
    if (status == 0) {
        return VERR_SUCCESS;
    }
    return status == 3 ? VERR_NO_MEMORY : VERR_SCRIPT_UNEXPECTED;
}

// The status word is read only once the request itself succeeded. The record must be at least 16
// bytes long, as the status occupies bytes 12 to 15.
VErr canio_script_ioctl(HANDLE device, uint32_t code, void *record, uint32_t size)
{
    DWORD returned = 0;
    if (!canio_ioctl(device, code, record, size, &returned)) {
        return canio_map_last_error();
    }
    return canio_script_status(record);
}

VErr canio_script_control(HANDLE device, uint32_t scriptNo, uint32_t command, uint32_t hwchannel, uint32_t word0,
                          uint32_t word1, void *data, uint32_t dataLength, uint8_t stopMode)
{
    // A send-event without data is not treated as an event: word0 and word1 are then ignored and
    // the payload stays zero.
    bool event = command == CANIO_SCRIPT_CMD_SEND_EVENT && data != nullptr;
    // An event's two words take 8 of the 12 payload bytes, leaving 4: 5 data bytes would end at 13
    // and are refused. dataLength is not checked when data is NULL.
    if (data != nullptr && dataLength > (event ? CANIO_SCRIPT_EVENT_DATA : CANIO_SCRIPT_PAYLOAD)) {
        return VERR_INVALID_ARGUMENT;
    }
    ScriptControlRequest rec;
    memset(&rec, 0, sizeof rec);
    rec.scriptNo = scriptNo;
    rec.command = command;
    rec.hwchannel = hwchannel;
    if (event) {
        memcpy(rec.payload, &word0, 4);
        memcpy(rec.payload + 4, &word1, 4);
        memcpy(rec.payload + 8, data, dataLength);
    } else if (command == CANIO_SCRIPT_CMD_STOP) {
        // Stop sends only this byte; data, if given, is ignored, though its length was checked
        // above.
        rec.payload[0] = stopMode;
    } else if (data != nullptr) {
        memcpy(rec.payload, data, dataLength);
    }
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_SCRIPT_CONTROL, &rec, sizeof rec, &returned);
    dbg_printf("hnd: 0x%x, canio_script_control(%x) -> %d, %d\n", hnd(device), (unsigned)command, ok,
               (int)returned);
    if (!ok) {
        // Relies on canio_ioctl leaving a non-zero last error and on the trace above preserving
        // it.
        return canio_map_last_error();
    }
    // For this command data is input and output: its bytes went out in the payload, and the reply
    // overwrites them only if the device reported 0.
    if (command == CANIO_SCRIPT_CMD_STATUS && data != nullptr && rec.status == 0) {
        uint32_t slotStatus = word32(rec.payload);
        // The caller's word may be shorter than a u32 only if it gave a shorter length.
        memcpy(data, &slotStatus, dataLength < 4 ? dataLength : 4);
        dbg_printf("canio_script_control: status = %d\n", (int)slotStatus);
    }
    return canio_script_status(&rec);
}

VErr canio_script_envvar_control(HANDLE device, uint32_t id, uint32_t command, uint32_t hwchannel, void *buffer,
                                 uint32_t length)
{
    // Bounds length to 24, which also keeps the signed comparison further down valid.
    if (length > CANIO_ENVVAR_INFO_DATA || (buffer == nullptr && length != 0)) {
        return VERR_INVALID_ARGUMENT;
    }
    EnvvarInfoRequest rec;
    memset(&rec, 0, sizeof rec);
    rec.command = command;
    rec.hwchannel = hwchannel;
    rec.id = id;
    if (length != 0) {
        memcpy(rec.data, buffer, length);
    }
    // The reply may overwrite this field, so the copy back compares it with the caller's own
    // length.
    rec.dataLength = length;
    DWORD returned = 0;
    if (!canio_ioctl(device, ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL, &rec, sizeof rec, &returned)) {
        return canio_map_last_error();
    }
    VErr v = canio_envvar_status(rec.status);
    if (v != VERR_SUCCESS) {
        return v;
    }
    // The device's length is outside input: a negative or oversized one copies nothing beyond
    // the caller's length.
    int32_t n = (int32_t)rec.dataLength < (int32_t)length ? (int32_t)rec.dataLength : (int32_t)length;
    // With length 24, a reply length of 12 copies 12 bytes and one of 100 copies 24; 0xFFFFFFFF
    // reads as -1 and copies nothing.
    if (n > 0) {
        memcpy(buffer, rec.data, (size_t)n);
    }
    return VERR_SUCCESS;
}

VErr canio_script_set_envvar(HANDLE device, uint32_t id, const void *buffer, uint32_t length)
{
    if (length > CANIO_ENVVAR_DATA || (buffer == nullptr && length != 0)) {
        return VERR_INVALID_ARGUMENT;
    }
    EnvvarSetRequest rec;
    memset(&rec, 0, sizeof rec);
    rec.id = id;
    if (length != 0) {
        memcpy(rec.data, buffer, length);
    }
    // The full 4108-byte record is sent whatever the length; this field tells how many data bytes
    // count, and the rest are zero.
    rec.length = length;
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_SCRIPT_SET_ENVVAR, &rec, sizeof rec, &returned);
    dbg_printf("hnd: 0x%x, canio_script_set_envvar(%x), len: %d\n", hnd(device), (unsigned)id, (int)length);
    if (!ok) {
        return canio_map_last_error();
    }
    return canio_envvar_status(rec.status);
}

VErr canio_script_get_envvar(HANDLE device, uint32_t id, void *buffer, uint32_t offset, uint32_t length)
{
    // Offset is tested first so that the subtraction cannot wrap, and no sum is formed that could
    // overflow. Offset 4000 leaves 96 bytes, so a length of 100 is refused.
    if (offset > CANIO_ENVVAR_DATA || length > CANIO_ENVVAR_DATA - offset || (buffer == nullptr && length != 0)) {
        return VERR_INVALID_ARGUMENT;
    }
    EnvvarGetRequest rec;
    memset(&rec, 0, sizeof rec);
    rec.id = id;
    rec.length = length;
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_SCRIPT_GET_ENVVAR, &rec, sizeof rec, &returned);
    dbg_printf("hnd: 0x%x, canio_script_get_envvar(%x), len: %d\n", hnd(device), (unsigned)id, (int)length);
    if (!ok) {
        return canio_map_last_error();
    }
    // Returns before the copy, so a refusal by the device leaves the caller's buffer as it was.
    if (rec.status != 0) {
        return canio_envvar_status(rec.status);
    }
    if (length != 0) {
        memcpy(buffer, rec.data + offset, length);
    }
    return VERR_SUCCESS;
}
