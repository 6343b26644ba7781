/* Control codes answered by the card or the device: card features, the USB throttle, the second
 * card information record, the driver's acknowledgement mode, transmit echo and receive mode,
 * channel quality, the device name, the treflist and the transmit interval. */
#include <string.h>

#include "canio_device.h"
#include "channel_data.h"
#include "dbg.h"
#include "ioctl.h"

namespace {

/* A plain request's failure, mapped at once (nothing between the request and here may touch
 * the last error). */
int32_t mappedFailure(const HandleRecord *rec)
{
    return vErrToCanError(rec, canio_map_last_error());
}

/* Code 31's answer from the driver's acknowledgement word and whether the reader gets them. */
constexpr uint32_t TXACK_ASKED_NOT_DELIVERED = 0;
// The driver's word is 1 and the handle has MODE_DELIVER_TX_ACK set.
constexpr uint32_t TXACK_DELIVERED = 1;
// The driver's word is 0 and the handle's delivery bit is clear.
constexpr uint32_t TXACK_NOT_ASKED = 2;
// Whatever fits none of the three above, such as a driver word of 0 while the handle still has its
// delivery bit set.
constexpr uint32_t TXACK_MIXED = 3;

} // namespace

/* Codes 16 and 19. */
int32_t ioctlTestCardFeatures(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    // The buffer carries the question in and the answer out, so the wanted bits are taken before
    // anything is written. A one-byte buffer can ask only for bits 0 to 7.
    uint32_t wanted = ioctlReadValue(buffer, length);
    CardInfo info;
    memset(&info, 0, sizeof info);
    if (!get_card_info(rec->fileHandle, &info)) {
        ioctlWriteValue(buffer, length, 0);
        return canERR_DEVICE_QUERY_FAILED;
    }
    // One shared bit is enough, and the answer is the whole capability word, not the overlap:
    // wanted 0x06 against capabilities 0x0A succeeds and writes 0x0A. Wanted 0 matches nothing and
    // ends in canERR_NOT_AVAILABLE.
    if (info.cardCapabilities & wanted) {
        ioctlWriteValue(buffer, length, info.cardCapabilities);
        return canOK;
    }
    ioctlWriteValue(buffer, length, 0);
    return canERR_NOT_AVAILABLE;
}

int32_t ioctlSetUsbThrottle(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint32_t value = ioctlReadValue(buffer, length);
    if (canio_set_usb_throttle(rec->fileHandle, value) != 0) {
        // The last error is fetched before the trace, since dbg_printf could replace it.
        VErr v = canio_map_last_error();
        if (v != VERR_SUCCESS) {
            dbg_printf("canIOCTL_SET_USB_THROTTLE failed, size=%d verr=%d\n", (int)value, (int)v);
        }
        return vErrToCanError(rec, v);
    }
    return canOK;
}

int32_t ioctlSetUsbThrottleScaled(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint32_t value = ioctlReadValue(buffer, length);
    // 0 to 100 go on to the driver; 101 is refused before any request is made.
    if (value > IOCTL_THROTTLE_SCALED_MAX) {
        return canERR_PARAM;
    }
    // One call serves setting and reading, told apart by its last argument, which is why the value
    // goes by address here too.
    if (canio_usb_throttle(rec->fileHandle, &value, CANIO_THROTTLE_SET_SCALED) != 0) {
        VErr v = canio_map_last_error();
        if (v != VERR_SUCCESS) {
            dbg_printf("canIOCTL_SET_USB_THROTTLE_SCALED failed, size=%d verr=%d\n", (int)value, (int)v);
        }
        return vErrToCanError(rec, v);
    }
    return canOK;
}

int32_t ioctlGetUsbThrottleScaled(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint32_t value = 0;
    if (canio_usb_throttle(rec->fileHandle, &value, CANIO_THROTTLE_GET_SCALED) != 0) {
        VErr v = canio_map_last_error();
        if (v != VERR_SUCCESS) {
            dbg_printf("canIOCTL_GET_USB_THROTTLE_SCALED failed, size=%d verr=%d\n", 0, (int)v);
        }
        return vErrToCanError(rec, v);
    }
    // Reached only after success; a failed request leaves the caller's buffer as it was.
    ioctlWriteValue(buffer, length, value);
    return canOK;
}

int32_t ioctlGetCardInfo2Word(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    CardInfo2 info;
    memset(&info, 0, sizeof info);
    if (!ioctl_card_info_2(rec->fileHandle, &info)) {
        return mappedFailure(rec);
    }
    ioctlWriteValue(buffer, length, info.word84);
    return canOK;
}

int32_t ioctlGetTxAck(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    // Only t takes part in the answer; t2 is just traced. Both start at 0 so that they are defined
    // whatever the call writes.
    uint32_t t = 0, t2 = 0;
    if (get_channel_mode(rec->fileHandle, &t, &t2) != 0) {
        VErr v = canio_map_last_error();
        // A nonzero result whose mapped error is VERR_SUCCESS does not end the call; the answer is
        // then built from t as it stands.
        if (v != VERR_SUCCESS) {
            return vErrToCanError(rec, v);
        }
    }
    dbg_printf("canIOCTL_GET_TXACK: t=%lu t2=%lu\n", (unsigned long)t, (unsigned long)t2);
    // The driver knows only whether acknowledgements are asked for; whether the reader gets them
    // is this handle's own bit. With t = 1 the bit picks 1 or 0, with t = 0 and the bit clear the
    // answer is 2, and the rest is 3.
    bool delivered = (rec->modeFlags & MODE_DELIVER_TX_ACK) != 0;
    uint32_t value = TXACK_MIXED;
    if (t == 1) {
        value = delivered ? TXACK_DELIVERED : TXACK_ASKED_NOT_DELIVERED;
    } else if (t == 0 && !delivered) {
        value = TXACK_NOT_ASKED;
    }
    ioctlWriteValue(buffer, length, value);
    return canOK;
}

int32_t ioctlSetDeviceEcho(HandleRecord *rec, uint32_t, void *buffer, uint32_t)
{
    // Only the first byte counts, and it is passed on unchanged, not reduced to 0 or 1. The code's
    // buffer rule has already ensured that this byte exists.
    if (canio_set_txecho(rec->fileHandle, *(const uint8_t *)buffer) != 0) {
        return mappedFailure(rec);
    }
    return canOK;
}

int32_t ioctlSetReceiveMode(HandleRecord *rec, uint32_t, void *buffer, uint32_t)
{
    // The sense is inverted: byte 0 requests mode 1, and a nonzero byte requests mode 0.
    uint32_t mode = *(const uint8_t *)buffer == 0 ? 1 : 0;
    if (set_receive_mode(rec->fileHandle, mode, 0) != 0) {
        return mappedFailure(rec);
    }
    return canOK;
}

/* Codes 34, 35, 36 and 38: one field of the channel quality. */
int32_t ioctlChannelQuality(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length)
{
    uint32_t value = 0;
    // The code decides which one output pointer is set, so a single variable can take any of the
    // four fields. A new code routed here needs its own pointer test, or value stays 0.
    int32_t r = canio_get_channel_quality(rec->fileHandle, code == canIOCTL_GET_CHANNEL_QUALITY ? &value : nullptr,
                                          code == canIOCTL_GET_ROUNDTRIP_TIME ? &value : nullptr,
                                          code == canIOCTL_GET_BUS_TYPE ? &value : nullptr,
                                          code == canIOCTL_GET_LAST_SEEN ? &value : nullptr, nullptr);
    // CANIO_QUALITY_FAILED means that the reason is in the last error; other results are
    // themselves VErr values. This is settled before the traces below, which could disturb the
    // last error.
    VErr v = r == CANIO_QUALITY_FAILED ? canio_map_last_error() : (VErr)r;
    switch (code) {
    case canIOCTL_GET_CHANNEL_QUALITY:
        dbg_printf("canIOCTL_GET_CHANNEL_QUALITY: %d\n", (int)value);
        break;
    case canIOCTL_GET_ROUNDTRIP_TIME:
        dbg_printf("canIOCTL_GET_ROUNDTRIP_TIME: %d\n", (int)value);
        break;
    case canIOCTL_GET_BUS_TYPE:
        dbg_printf("canIOCTL_GET_BUS_TYPE: %d\n", (int)value);
        break;
    default:
        break;
    }
    if (v == VERR_SUCCESS) {
        ioctlWriteValue(buffer, length, value);
    }
    return vErrToCanError(rec, v);
}

int32_t ioctlGetDeviceName(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    // The name goes straight into the caller's buffer with its full length; the buffer rule
    // guarantees at least 32 bytes.
    if (canio_get_device_name(rec->fileHandle, (char *)buffer, length) != 0) {
        return mappedFailure(rec);
    }
    return canOK;
}

int32_t ioctlReadTreflist(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    // The result is already a VErr, so the last error is not consulted. The length may be 0 here,
    // as the rule asks only for a buffer.
    return vErrToCanError(rec, (VErr)canio_read_treflist(rec->fileHandle, buffer, length));
}

int32_t ioctlTxInterval(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint32_t value = ioctlReadValue(buffer, length);
    int32_t r = canio_tx_interval(rec->fileHandle, &value);
    // Two kinds of failure: -1 leaves the reason in the last error, while another nonzero result
    // is the VErr itself.
    if (r == -1) {
        return mappedFailure(rec);
    }
    if (r != 0) {
        return vErrToCanError(rec, (VErr)r);
    }
    // The same variable went in as the request and now holds what the call left in it, which
    // replaces the caller's word.
    ioctlWriteValue(buffer, length, value);
    return canOK;
}
