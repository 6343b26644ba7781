/* Control codes that change or read the handle's own bits and values: identifier default,
 * error and overrun state, time unit, acknowledgement and echo modes, raw event mode, the
 * handles it holds, access-error reporting, the clocks at bus on, local acknowledgements. */
#include "dbg.h"
#include "ioctl.h"

namespace {

/* Code 7's byte. */
constexpr uint8_t TXACK_ASKED_NOT_DELIVERED = 0;
constexpr uint8_t TXACK_DELIVERED = 1;
constexpr uint8_t TXACK_NOT_ASKED = 2;

uint8_t firstByte(const void *buffer)
{
    return *(const uint8_t *)buffer;
}

/* The driver is told what the bits now ask for; a driver that does not take it still gets
 * the frames' own flags, so its answer does not matter. */
void tellChannelMode(const HandleRecord *rec)
{
    set_channel_mode(rec->fileHandle, (rec->modeFlags & MODE_NO_TX_ACK) ? 0 : 1,
                     (rec->modeFlags & MODE_DELIVER_TX_ECHO) ? 1 : 0);
}

} // namespace

int32_t ioctlExtDefault(HandleRecord *rec, uint32_t code, void *, uint32_t)
{
    if (code == canIOCTL_SET_EXT_DEFAULT) {
        rec->modeFlags |= MODE_EXT_DEFAULT;
    } else {
        rec->modeFlags &= ~MODE_EXT_DEFAULT;
    }
    return canOK;
}

int32_t ioctlResetErrorState(HandleRecord *rec, uint32_t, void *, uint32_t)
{
    rec->txErrors = 0;
    rec->rxErrors = 0;
    rec->overrunCount = 0;
    rec->hwOverrun = 0;
    rec->swOverrun = 0;
    rec->errorFrameSeen[0] = 0;
    rec->errorFrameSeen[1] = 0;
    return canOK;
}

int32_t ioctlResetOverruns(HandleRecord *rec, uint32_t, void *, uint32_t)
{
    rec->overrunCount = 0;
    rec->hwOverrun = 0;
    rec->swOverrun = 0;
    return canOK;
}

int32_t ioctlSetTimeUnit(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint32_t unit = ioctlReadValue(buffer, length);
    rec->timerScale = unit != 0 ? unit : IOCTL_DEFAULT_TIME_UNIT;
    return canOK;
}

int32_t ioctlGetTimeUnit(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    ioctlWriteValue(buffer, length, rec->timerScale);
    return canOK;
}

int32_t ioctlSetTxAck(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint8_t mode = firstByte(buffer);
    switch (mode) {
    case TXACK_ASKED_NOT_DELIVERED:
        rec->modeFlags &= ~(MODE_NO_TX_ACK | MODE_DELIVER_TX_ACK);
        break;
    case TXACK_DELIVERED:
        rec->modeFlags = (rec->modeFlags & ~MODE_NO_TX_ACK) | MODE_DELIVER_TX_ACK;
        break;
    case TXACK_NOT_ASKED:
        rec->modeFlags = (rec->modeFlags & ~MODE_DELIVER_TX_ACK) | MODE_NO_TX_ACK;
        break;
    default:
        break;
    }
    dbg_printf("canIOCTL_SET_TXACK: t=%lu t2=%lu\n", (unsigned long)mode, (unsigned long)length);
    tellChannelMode(rec);
    return canOK;
}

int32_t ioctlSetEchoDelivery(HandleRecord *rec, uint32_t, void *buffer, uint32_t)
{
    if (firstByte(buffer) != 0) {
        rec->modeFlags |= MODE_DELIVER_TX_ECHO;
    } else {
        rec->modeFlags &= ~MODE_DELIVER_TX_ECHO;
    }
    tellChannelMode(rec);
    return canOK;
}

int32_t ioctlSetRawEvents(HandleRecord *rec, uint32_t, void *buffer, uint32_t)
{
    if (firstByte(buffer) != 0) {
        rec->modeFlags |= MODE_RAW_EVENTS;
    } else {
        rec->modeFlags &= ~MODE_RAW_EVENTS;
    }
    return canOK;
}

/* Handles are small integers on both platforms; the host gets the 32-bit value. */
int32_t ioctlGetRxEvent(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    ioctlWriteValue(buffer, length, (uint32_t)(uintptr_t)rec->rxEvent);
    return canOK;
}

int32_t ioctlGetDeviceHandle(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    ioctlWriteValue(buffer, length, (uint32_t)(uintptr_t)rec->fileHandle);
    return canOK;
}

int32_t ioctlSetAccessErrorReport(HandleRecord *rec, uint32_t, void *buffer, uint32_t)
{
    rec->reportAccessErrors = firstByte(buffer);
    return canOK;
}

int32_t ioctlGetAccessErrorReport(HandleRecord *rec, uint32_t, void *buffer, uint32_t)
{
    *(uint8_t *)buffer = rec->reportAccessErrors;
    return canOK;
}

int32_t ioctlSetBusOnClockReset(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    if (ioctlReadValue(buffer, length) != 0) {
        rec->modeFlags &= ~MODE_KEEP_CLOCKS;
    } else {
        rec->modeFlags |= MODE_KEEP_CLOCKS;
    }
    return canOK;
}

int32_t ioctlSetLocalTxAck(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint8_t on = firstByte(buffer);
    if (on == 0) {
        rec->modeFlags &= ~MODE_LOCAL_TX_ACK;
    } else if (on == 1) {
        rec->modeFlags |= MODE_LOCAL_TX_ACK;
    }
    dbg_printf("canIOCTL_SET_LOCAL_TXACK: t=%lu t2=%lu\n", (unsigned long)on, (unsigned long)length);
    return canOK;
}
