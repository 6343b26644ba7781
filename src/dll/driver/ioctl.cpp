/* canifIoCtl: the prologue, one row per code with its buffer rule and action, and the value
 * word as the host's buffer holds it. */
#include "ioctl.h"

#include "handle_guard.h"

namespace {

/* What a code needs of buffer and length before anything changes. */
enum BufferRule : uint8_t {
    RULE_REFUSED,  /* no action: canERR_PARAM */
    RULE_NONE,     /* buffer and length not looked at */
    RULE_EXACT4,   /* a value word, length exactly 4 */
    RULE_ATLEAST4, /* a value word, length at least 4 */
    RULE_ATLEAST1, /* a byte, or a value word in as many bytes as the host gave (1 to 4) */
    RULE_PASS,     /* handed on as they are */
    RULE_PASS_BLOCK, /* handed on; a NULL buffer only with length 0 */
    RULE_ATLEAST32,  /* length at least 32 */
    RULE_NOT_NULL,   /* any length */
};

struct IoctlRow {
    BufferRule rule;
    IoctlAction action;
};

/* Indexed by code; 0 is never a code. */
const IoctlRow ioctlRows[canIOCTL_LAST + 1] = {
    /* 0 */ {RULE_REFUSED, nullptr},
    /* 1 canIOCTL_SET_EXT_DEFAULT */ {RULE_NONE, ioctlExtDefault},
    /* 2 canIOCTL_SET_STD_DEFAULT */ {RULE_NONE, ioctlExtDefault},
    /* 3 */ {RULE_REFUSED, nullptr},
    /* 4 */ {RULE_REFUSED, nullptr},
    /* 5 canIOCTL_RESET_ERROR_STATE */ {RULE_NONE, ioctlResetErrorState},
    /* 6 canIOCTL_SET_TIME_UNIT */ {RULE_EXACT4, ioctlSetTimeUnit},
    /* 7 canIOCTL_SET_TXACK */ {RULE_ATLEAST1, ioctlSetTxAck},
    /* 8 canIOCTL_GET_RX_COUNT */ {RULE_EXACT4, ioctlGetRxCount},
    /* 9 canIOCTL_GET_TX_COUNT */ {RULE_EXACT4, ioctlGetTxCount},
    /* 10 canIOCTL_DISCARD_RX */ {RULE_NONE, ioctlDiscardRx},
    /* 11 canIOCTL_DISCARD_TX */ {RULE_NONE, ioctlDiscardTx},
    /* 12 canIOCTL_GET_TIME_UNIT */ {RULE_EXACT4, ioctlGetTimeUnit},
    /* 13 canIOCTL_SET_ECHO_DELIVERY */ {RULE_ATLEAST1, ioctlSetEchoDelivery},
    /* 14 canIOCTL_GET_RX_EVENT_HANDLE */ {RULE_EXACT4, ioctlGetRxEvent},
    /* 15 canIOCTL_SET_RAW_EVENTS */ {RULE_ATLEAST1, ioctlSetRawEvents},
    /* 16 canIOCTL_TEST_CARD_FEATURES */ {RULE_ATLEAST1, ioctlTestCardFeatures},
    /* 17 canIOCTL_GET_DEVICE_HANDLE */ {RULE_EXACT4, ioctlGetDeviceHandle},
    /* 18 */ {RULE_REFUSED, nullptr},
    /* 19 canIOCTL_TEST_CARD_FEATURES_2 */ {RULE_ATLEAST1, ioctlTestCardFeatures},
    /* 20 canIOCTL_SET_ACCESS_ERROR_REPORT */ {RULE_ATLEAST1, ioctlSetAccessErrorReport},
    /* 21 canIOCTL_GET_ACCESS_ERROR_REPORT */ {RULE_ATLEAST1, ioctlGetAccessErrorReport},
    /* 22 canIOCTL_PASS_A0E */ {RULE_PASS, ioctlPassBuffer},
    /* 23 canIOCTL_PASS_A0F */ {RULE_PASS, ioctlPassBuffer},
    /* 24 canIOCTL_PASS_A10 */ {RULE_PASS_BLOCK, ioctlPassBlock},
    /* 25 canIOCTL_PASS_A11 */ {RULE_PASS_BLOCK, ioctlPassBlock},
    /* 26 canIOCTL_PASS_A15 */ {RULE_EXACT4, ioctlPassA15},
    /* 27 canIOCTL_SET_RX_QUEUE_SIZE */ {RULE_EXACT4, ioctlSetRxQueueSize},
    /* 28 canIOCTL_SET_USB_THROTTLE */ {RULE_EXACT4, ioctlSetUsbThrottle},
    /* 29 canIOCTL_GET_CARD_INFO2_WORD */ {RULE_EXACT4, ioctlGetCardInfo2Word},
    /* 30 canIOCTL_SET_BUS_ON_CLOCK_RESET */ {RULE_EXACT4, ioctlSetBusOnClockReset},
    /* 31 canIOCTL_GET_TXACK */ {RULE_ATLEAST1, ioctlGetTxAck},
    /* 32 canIOCTL_SET_DEVICE_ECHO */ {RULE_ATLEAST1, ioctlSetDeviceEcho},
    /* 33 canIOCTL_SET_RECEIVE_MODE */ {RULE_ATLEAST1, ioctlSetReceiveMode},
    /* 34 canIOCTL_GET_CHANNEL_QUALITY */ {RULE_ATLEAST4, ioctlChannelQuality},
    /* 35 canIOCTL_GET_ROUNDTRIP_TIME */ {RULE_ATLEAST4, ioctlChannelQuality},
    /* 36 canIOCTL_GET_BUS_TYPE */ {RULE_ATLEAST4, ioctlChannelQuality},
    /* 37 canIOCTL_GET_DEVICE_NAME */ {RULE_ATLEAST32, ioctlGetDeviceName},
    /* 38 canIOCTL_GET_LAST_SEEN */ {RULE_ATLEAST4, ioctlChannelQuality},
    /* 39 canIOCTL_READ_TREFLIST */ {RULE_NOT_NULL, ioctlReadTreflist},
    /* 40 canIOCTL_TX_INTERVAL */ {RULE_ATLEAST4, ioctlTxInterval},
    /* 41 canIOCTL_SET_USB_THROTTLE_SCALED */ {RULE_EXACT4, ioctlSetUsbThrottleScaled},
    /* 42 canIOCTL_GET_USB_THROTTLE_SCALED */ {RULE_EXACT4, ioctlGetUsbThrottleScaled},
    /* 43 canIOCTL_PASS_A46 */ {RULE_PASS, ioctlPassBuffer},
    /* 44 canIOCTL_RESET_OVERRUNS */ {RULE_NONE, ioctlResetOverruns},
    /* 45 canIOCTL_PASS_A52: read without a length test once; now as many bytes as given */
    {RULE_ATLEAST1, ioctlPassA52},
    /* 46 canIOCTL_SET_LOCAL_TXACK */ {RULE_ATLEAST1, ioctlSetLocalTxAck},
    /* 47 canIOCTL_SET_DRIVER_TICK */ {RULE_EXACT4, ioctlSetDriverTick},
    /* 48 canIOCTL_GET_DRIVER_TICK */ {RULE_EXACT4, ioctlGetDriverTick},
};

bool ruleMet(BufferRule rule, const void *buffer, uint32_t length)
{
    switch (rule) {
    case RULE_NONE:
    case RULE_PASS:
        return true;
    case RULE_EXACT4:
        return buffer != nullptr && length == 4;
    case RULE_ATLEAST4:
        return buffer != nullptr && length >= 4;
    case RULE_ATLEAST1:
        return buffer != nullptr && length >= 1;
    case RULE_PASS_BLOCK:
        return buffer != nullptr || length == 0;
    case RULE_ATLEAST32:
        return buffer != nullptr && length >= IOCTL_DEVICE_NAME_MIN;
    case RULE_NOT_NULL:
        return buffer != nullptr;
    case RULE_REFUSED:
    default:
        return false;
    }
}

} // namespace

uint32_t ioctlReadValue(const void *buffer, uint32_t length)
{
    const uint8_t *p = (const uint8_t *)buffer;
    uint32_t n = length < 4 ? length : 4;
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; i++) {
        value |= (uint32_t)p[i] << (8 * i);
    }
    return value;
}

void ioctlWriteValue(void *buffer, uint32_t length, uint32_t value)
{
    uint8_t *p = (uint8_t *)buffer;
    uint32_t n = length < 4 ? length : 4;
    for (uint32_t i = 0; i < n; i++) {
        p[i] = (uint8_t)(value >> (8 * i));
    }
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifIoCtl(int32_t handle, uint32_t code, void *buffer, uint32_t length)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (code == 0 || code > canIOCTL_LAST) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    const IoctlRow &row = ioctlRows[code];
    if (row.action == nullptr || !ruleMet(row.rule, buffer, length)) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    return handleLeaveWith(rec, row.action(rec, code, buffer, length));
}
