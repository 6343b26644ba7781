/* Mapping between the driver's flag bits and the API message flags. */
#include "message_flags.h"

#include "canio_objbuf.h"
#include "driver_event.h"

// Translates flag bits from a received driver record to API flags, and from API flags to a
// transmit record or an object buffer. Only the receive direction changes the handle: it updates
// the overrun and error marks and the acknowledgement count, and may withhold the record. The
// transmit direction reads the handle's mode to request acknowledgements and echoes, and the
// receive direction later decides whether they reach the caller.
static_assert(OBJBUF_FLAG_REMOTE == DRVF_REMOTE, "an object buffer marks a remote frame as a driver record does");
static_assert(OBJBUF_FLAG_FD == DRVF_FD, "an object buffer marks a CAN FD frame as a driver record does");

bool rxMessageFlags(HandleRecord *rec, uint32_t *id, uint8_t driverFlags, uint8_t flags2, uint32_t *msgFlags)
{
    uint32_t f = (*id & DRIVER_ID_EXTENDED) ? canMSG_EXT : canMSG_STD;
    *id &= ~DRIVER_ID_EXTENDED;

    if (driverFlags & DRVF_ERROR_FRAME) {
        // Assigned, not ORed: an error frame loses its standard or extended mark, while the bits
        // below can still join it.
        f = canMSG_ERROR_FRAME;
        rec->errorFrameSeen[0] = 1;
        rec->errorFrameSeen[1] = 1;
    }
    if (driverFlags & DRVF_OVERRUN) {
        f |= canMSG_HW_OVERRUN | canMSG_SW_OVERRUN;
        rec->overrunCount++;
        rec->hwOverrun = 1;
        rec->swOverrun = 1;
    }
    if (driverFlags & DRVF_REMOTE) {
        f |= canMSG_REMOTE;
    }
    // The echo rule comes first, so an echo that is not delivered does not count down txCounter.
    if (driverFlags & DRVF_TX_ECHO) {
        if (!(rec->modeFlags & MODE_DELIVER_TX_ECHO)) {
            return false;
        }
        f |= canMSG_TX_ECHO;
    }
    if (driverFlags & DRVF_TX_ACK) {
        // Counted even when the acknowledgement is not delivered. The zero check keeps a late one
        // from wrapping a count that ioctlDiscardTx has cleared.
        if (rec->txCounter != 0) {
            rec->txCounter--;
        }
        if (!(rec->modeFlags & MODE_DELIVER_TX_ACK)) {
            return false;
        }
        f |= canMSG_TX_ACK;
    }
    if (driverFlags & DRVF_BIT_04) {
        f |= canMSG_DRV_BIT04;
    }
    if (driverFlags & DRVF_BIT_08) {
        f |= canMSG_DRV_BIT08;
    }
    if (driverFlags & DRVF_FD) {
        f |= canMSG_FD;
    }
    if (flags2 & DRVF2_FD_ONLY) {
        f |= canMSG_FD_FLAG;
    }
    if (flags2 & DRVF2_RX_02) {
        f |= canMSG_RX_FLAG_02;
    }
    if (flags2 & DRVF2_RX_08) {
        // Takes back a canMSG_TX_ACK set above, though txCounter has already gone down.
        f = (f | canMSG_RX_FLAG_08) & ~canMSG_TX_ACK;
        if (flags2 & DRVF2_RX_10) {
            f |= canMSG_RX_FLAG_10;
        }
    }
    if ((flags2 & DRVF2_LOCAL_TX_ACK) && (rec->modeFlags & MODE_LOCAL_TX_ACK)) {
        f |= canMSG_LOCAL_TX_ACK;
    }
    *msgFlags = f;
    return true;
}

void txDriverFlags(const HandleRecord *rec, uint32_t msgFlags, uint8_t *driverFlags, uint8_t *flags2)
{
    uint8_t f = 0;
    uint8_t f2 = 0;
    if (msgFlags & canMSG_TX_ONLY) {
        f2 |= DRVF2_TX_ONLY;
    }
    if (!(rec->modeFlags & MODE_NO_TX_ACK)) {
        f |= DRVF_TX_ACK;
    }
    if (rec->modeFlags & MODE_DELIVER_TX_ECHO) {
        f |= DRVF_TX_ECHO;
    }
    if (msgFlags & canMSG_REMOTE) {
        f |= DRVF_REMOTE;
    }
    if (msgFlags & canMSG_DRV_BIT08) {
        f |= DRVF_BIT_08;
    }
    if (msgFlags & canMSG_DRV_BIT04) {
        f |= DRVF_BIT_04;
    }
    if (msgFlags & canMSG_ERROR_FRAME) {
        // Drops the bits gathered so far, so an error frame requests no acknowledgement or echo;
        // only DRVF_FD can still be added, and f2 is kept.
        f = DRVF_ERROR_FRAME;
    }
    if (msgFlags & canMSG_FD) {
        f |= DRVF_FD;
    }
    if (msgFlags & canMSG_FD_FLAG) {
        f2 |= DRVF2_FD_ONLY;
    }
    *driverFlags = f;
    *flags2 = f2;
}

// Needs no handle, since no acknowledgement or echo is requested here; message flags without a
// test below are dropped silently.
uint32_t objBufObjectFlags(uint32_t msgFlags)
{
    uint32_t f = 0;
    if (msgFlags & canMSG_REMOTE) {
        f |= OBJBUF_FLAG_REMOTE;
    }
    if (msgFlags & canMSG_FD) {
        f |= OBJBUF_FLAG_FD;
    }
    if (msgFlags & canMSG_FD_FLAG) {
        f |= OBJBUF_FLAG_FD_FLAG;
    }
    if (msgFlags & canMSG_TX_ONLY) {
        f |= OBJBUF_FLAG_TX_ONLY;
    }
    return f;
}
