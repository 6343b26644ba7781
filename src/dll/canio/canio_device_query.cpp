/* Device information requests: channel quality, the device's name, the value and string
 * queries, user parameters, customer channel names and miscellaneous information, with the
 * maps from their reply statuses to driver status codes. */
#include <stddef.h>
#include <string.h>

#include "canio_device.h"
#include "canio_request.h"
#include "dbg.h"

namespace {

// Shortens a handle to 32 bits for the %x of the traces; the result is not usable as a handle.
unsigned hnd(HANDLE device)
{
    return (unsigned)(uintptr_t)device;
}

// memcpy reads the word without demands on alignment or type. The caller keeps offset + 4 within
// the 32-byte area.
uint32_t area32(const uint8_t *area, size_t offset)
{
    uint32_t v;
    memcpy(&v, area + offset, sizeof v);
    return v;
}

uint16_t area16(const uint8_t *area, size_t offset)
{
    uint16_t v;
    memcpy(&v, area + offset, sizeof v);
    return v;
}

// Stores in host order, which on Windows is the little-endian order of the record.
void putArea16(uint8_t *area, size_t offset, uint16_t v)
{
    memcpy(area + offset, &v, sizeof v);
}

/* Offsets within the two areas of DeviceQueryRequest (record offset less 12 or 48). */
constexpr size_t REPLY_PRESENCE = 0;     /* +12 */
constexpr size_t REPLY_VALUE = 4;        /* +16 */
constexpr size_t REPLY_CHUNK_LENGTH = 2; /* +14 */
constexpr size_t REPLY_CHUNK = 6;        /* +18 */
constexpr size_t REQUEST_OFFSET = 0;     /* +48 */
constexpr size_t REQUEST_ITEM = 4;       /* +52 */
static_assert(REPLY_CHUNK + CANIO_QUERY_CHUNK_MAX == CANIO_QUERY_AREA_SIZE, "a chunk ends with the reply area");

constexpr uint32_t USER_PARAM_STATUS_RANGE = 4;
constexpr uint32_t USER_PARAM_STATUS_ITEM = 10;
constexpr uint32_t MISC_STATUS_TIMEOUT = 2;
constexpr uint32_t MISC_STATUS_NOT_SUPPORTED = 1;

// Clears the whole record, so it must run before any other field is set. The zero requestLength it
// leaves is what a value query sends; a string query sets its own afterwards.
void initQuery(DeviceQueryRequest *rec, uint32_t subCommand)
{
    memset(rec, 0, sizeof *rec);
    rec->subCommand = subCommand;
    rec->areaSize = CANIO_QUERY_AREA_SIZE;
}

/* One field of the channel quality: stored and traced when the device filled it. */
void qualityField(const char *name, uint32_t *out, uint32_t value, uint32_t mask, uint32_t bit, int32_t *result)
{
    // A field nobody asked for cannot turn the result into 15, even if the device left it out.
    if (!out) {
        return;
    }
    if (mask & bit) {
        *out = value;
        dbg_printf("canio_get_channel_quality(%s) %d\n", name, (int)value);
    } else {
        *result = (int32_t)VERR_NOT_SUPPORTED;
        dbg_printf("canio_get_channel_quality(%s) failed\n", name);
    }
}

} // namespace

/* ---- device-status maps ------------------------------------------------------------------------ */

VErr canio_device_query_status(uint32_t status)
{
    switch (status) {
    case CANIO_QUERY_STATUS_OK:
        return VERR_SUCCESS;
    case CANIO_QUERY_STATUS_NOT_SUPPORTED:
        return VERR_NOT_SUPPORTED;
    default:
        return VERR_GENERIC;
    }
}

VErr canio_user_param_status(uint32_t status)
{
    switch (status) {
    case 0:
        return VERR_SUCCESS;
    // Both statuses count as a bad argument of the caller; an unknown status falls to "not
    // supported" rather than a generic error.
    case USER_PARAM_STATUS_RANGE:
    case USER_PARAM_STATUS_ITEM:
        return VERR_INVALID_ARGUMENT;
    default:
        return VERR_NOT_SUPPORTED;
    }
}

VErr canio_misc_info_status(VErr systemError, uint32_t status)
{
    // These two reply statuses take precedence over the system error, which is used only when the
    // status word says nothing more specific.
    if (status == MISC_STATUS_TIMEOUT) {
        return VERR_TIMEOUT;
    }
    if (status == MISC_STATUS_NOT_SUPPORTED) {
        return VERR_NOT_SUPPORTED;
    }
    return systemError;
}

/* ---- requests ----------------------------------------------------------------------------------- */

int32_t canio_get_channel_quality(HANDLE device, uint32_t *quality, uint32_t *rtt, uint32_t *busType,
                                  uint32_t *lastSeen, uint32_t *timestamp)
{
    dbg_printf("hnd: 0x%x, canio_get_channel_quality() ", hnd(device));
    ChannelQualityRecord rec;
    memset(&rec, 0, sizeof rec);
    // Presets for fields the driver leaves alone. They do not reach the caller by themselves:
    // validMask starts at 0 and a field is stored only when its bit is set.
    rec.quality = rec.busType = rec.reserved12 = rec.rtt = 0xFFFFFFFFu;
    DWORD returned = 0;
    if (!canio_ioctl(device, ZDEV_IOCTL_GET_CHANNEL_QUALITY, &rec, sizeof rec, &returned)) {
        return CANIO_QUALITY_FAILED;
    }
    // One missing field makes the result 15, but the others are still stored. With mask 0x12
    // (quality and rtt), a caller asking for quality, rtt and busType gets the first two, an
    // untouched busType and 15.
    int32_t result = 0;
    qualityField("quality", quality, rec.quality, rec.validMask, CANIO_QUALITY_VALID_QUALITY, &result);
    qualityField("rtt", rtt, rec.rtt, rec.validMask, CANIO_QUALITY_VALID_RTT, &result);
    qualityField("bus_type", busType, rec.busType, rec.validMask, CANIO_QUALITY_VALID_BUS_TYPE, &result);
    qualityField("timestamp", timestamp, rec.timestamp, rec.validMask, CANIO_QUALITY_VALID_TIMESTAMP, &result);
    qualityField("last_seen", lastSeen, rec.lastSeen, rec.validMask, CANIO_QUALITY_VALID_LAST_SEEN, &result);
    return result;
}

int32_t canio_get_device_name(HANDLE device, char *buffer, uint32_t size)
{
    dbg_printf("hnd: 0x%x, canio_get_device_name() ", hnd(device));
    uint8_t rec[CANIO_DEVICE_NAME_SIZE];
    memset(rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_GET_DEVICE_NAME, rec, sizeof rec, &returned);
    if (!ok) {
        dbg_printf("canio_get_device_name: failed %d\n", (int)GetLastError());
    }
    // Checked after the request, so a short buffer still costs a request and then gives -1 with
    // nothing written.
    if (size < CANIO_DEVICE_NAME_SIZE) {
        return -1;
    }
    if (buffer) {
        // After a failed request the record is what was sent: zeros.
        if (!ok) {
            memset(rec, 0, sizeof rec);
        }
        memcpy(buffer, rec, sizeof rec);
    }
    return ok ? 0 : -1;
}

int32_t canio_device_query_value(HANDLE device, uint32_t item, uint32_t *out, uint32_t size)
{
    if (!out || size < 4) {
        return (int32_t)VERR_INVALID_ARGUMENT;
    }
    // Refused without a request and without touching *out, unlike a device that answers "not
    // supported", for which *out becomes 1 below.
    if (item != 1) {
        return (int32_t)VERR_NOT_SUPPORTED;
    }
    DeviceQueryRequest rec;
    initQuery(&rec, CANIO_QUERY_VALUE);
    DWORD returned = 0;
    VErr v;
    if (!canio_ioctl(device, ZDEV_IOCTL_DEVICE_QUERY, &rec, sizeof rec, &returned)) {
        v = canio_map_last_error();
    } else {
        v = canio_device_query_status(rec.status);
        // A presence word of 0 means the device gave no value, and 1 stands in: presence 0 with
        // value 7 yields 1, presence 1 with value 7 yields 7.
        if (v == VERR_SUCCESS) {
            *out = area32(rec.replyArea, REPLY_PRESENCE) ? area32(rec.replyArea, REPLY_VALUE) : 1;
        }
    }
    // Also reached when the system error maps to "not supported". After any other failure *out
    // keeps the caller's value.
    if (v == VERR_NOT_SUPPORTED) {
        *out = 1;
    }
    return (int32_t)v;
}

// Fetches the text piece by piece, sending the offset reached so far with each request. A
// 50-character text arrives as chunks of 22, 22 and 6 at offsets 0, 22 and 44; the short chunk
// ends the loop. A 44-character text takes a third request, answered with length 0. A failed
// request returns at once, before the NUL is written, so the buffer counts as text only if no
// request failed.
int32_t canio_device_query_string(HANDLE device, uint32_t item, char *buffer, uint32_t size)
{
    if (!buffer || size < 4) {
        return (int32_t)VERR_INVALID_ARGUMENT;
    }
    if (item < 1 || item > 3) {
        return (int32_t)VERR_NOT_SUPPORTED;
    }
    DeviceQueryRequest rec;
    initQuery(&rec, CANIO_QUERY_STRING);
    rec.requestLength = CANIO_QUERY_AREA_SIZE;
    putArea16(rec.requestArea, REQUEST_OFFSET, 0);
    putArea16(rec.requestArea, REQUEST_ITEM, (uint16_t)item);
    // One byte is held back for the NUL. With size 31, 22 bytes are copied and then 8 of the next
    // chunk, and the NUL goes to index 30.
    uint32_t room = size - 1;
    uint32_t at = 0;
    for (uint32_t sent = 0; sent < CANIO_QUERY_MAX_REQUESTS; sent++) {
        // The same record goes out again, with what the last reply left in it.
        DWORD returned = 0;
        if (!canio_ioctl(device, ZDEV_IOCTL_DEVICE_QUERY, &rec, sizeof rec, &returned)) {
            return (int32_t)canio_map_last_error();
        }
        uint32_t chunk = area16(rec.replyArea, REPLY_CHUNK_LENGTH);
        // A longer chunk than the reply area holds would be read past it.
        uint32_t usable = chunk < CANIO_QUERY_CHUNK_MAX ? chunk : CANIO_QUERY_CHUNK_MAX;
        uint32_t n = usable < room ? usable : room;
        memcpy(buffer + at, rec.replyArea + REPLY_CHUNK, n);
        at += n;
        room -= n;
        // The offset fits 16 bits: the loop goes on only after chunks of 22, so 500 requests reach
        // 11004 at most.
        putArea16(rec.requestArea, REQUEST_OFFSET, (uint16_t)at);
        // Tests the length the device reported, not the number of bytes copied, because only a
        // reported 22 announces more.
        if (room == 0 || chunk != CANIO_QUERY_CHUNK_FULL) {
            break;
        }
    }
    buffer[at] = '\0';
    return rec.status == CANIO_QUERY_STATUS_NOT_SUPPORTED ? (int32_t)VERR_NOT_SUPPORTED : 0;
}

int32_t read_user_param(HANDLE device, uint32_t userNumber, uint32_t item, void *buffer, uint32_t size)
{
    if (!buffer) {
        return (int32_t)VERR_INVALID_ARGUMENT;
    }
    // A size of 12 asks for 8 bytes and leaves the last 4 of the buffer alone; a size of 0 sends
    // the request but transfers no data.
    uint32_t length = size < CANIO_USER_PARAM_BYTES ? size : CANIO_USER_PARAM_BYTES;
    UserParamRequest rec;
    memset(&rec, 0, sizeof rec);
    rec.userNumber = userNumber;
    rec.item = item;
    rec.length = length;
    // The caller's bytes travel with the request, so the buffer must hold readable, initialized
    // data before the call.
    memcpy(rec.data, buffer, length);
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_READ_USER_PARAM, &rec, sizeof rec, &returned);
    dbg_printf("read_user_param() -> %d, %d, %d\n", ok, (int)returned, ok ? 0 : (int)GetLastError());
    // Any system error is reported as "not supported"; the actual code appears only in the trace.
    if (!ok) {
        return (int32_t)VERR_NOT_SUPPORTED;
    }
    VErr v = canio_user_param_status(rec.status);
    if (v == VERR_SUCCESS) {
        memcpy(buffer, rec.data, length);
    }
    return (int32_t)v;
}

int32_t get_cust_channel_name(HANDLE device, uint32_t channel, char *buffer, uint32_t size)
{
    if (!buffer || size == 0) {
        return (int32_t)VERR_INVALID_ARGUMENT;
    }
    // Cleared before the request, so a failure leaves an empty string.
    memset(buffer, 0, size);
    CustChannelNameRequest rec;
    memset(&rec, 0, sizeof rec);
    rec.channel = channel;
    dbg_printf("get_cust_channel_name(%d)\n", (int)channel);
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_GET_CUST_CHANNEL_NAME, &rec, sizeof rec, &returned);
    dbg_printf("get_cust_channel_name() -> %d, %d, %d\n", ok, (int)returned, ok ? 0 : (int)GetLastError());
    if (!ok || rec.status != 0) {
        return (int32_t)VERR_NOT_SUPPORTED;
    }
    // At most size - 1 bytes of the zeroed buffer are written: it always ends in a NUL.
    uint32_t n = size > CANIO_CUST_NAME_SIZE ? CANIO_CUST_NAME_SIZE : size - 1;
    memcpy(buffer, rec.name, n);
    return 0;
}

int32_t canio_get_misc_info(HANDLE device, uint32_t item, MiscInfoRecord *record, uint32_t size)
{
    (void)item; // the caller put the item into the record
    if (!record || size < 4) {
        return (int32_t)VERR_INVALID_ARGUMENT;
    }
    // Cleared so that, if the request fails without a reply, a leftover 1 or 2 from the caller is
    // not taken for the device's status.
    record->status = 0;
    DWORD returned = 0;
    VErr v = VERR_SUCCESS;
    if (!canio_ioctl(device, ZDEV_IOCTL_GET_MISC_INFO, record, sizeof *record, &returned)) {
        // The status word is consulted only when the request failed. After a successful one it
        // stays in the record for the caller to read.
        v = canio_misc_info_status(canio_map_last_error(), record->status);
    }
    uint32_t w[3];
    // The first three data words are copied out for the trace alone, after failures too.
    memcpy(w, record->data, sizeof w);
    dbg_printf("canio_get_misc_info: %d - %u %u, %u, %u\n", (int)v, record->item, w[0], w[1], w[2]);
    return (int32_t)v;
}
