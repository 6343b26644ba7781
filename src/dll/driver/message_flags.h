/* The driver's frame flags and the API message flags, both ways. Every frame sent and every
 * record received passes through them, so both ways are inline. */
#ifndef MESSAGE_FLAGS_H
#define MESSAGE_FLAGS_H

#include <stdint.h>

#include "driver_event.h"
#include "driver_state.h"

static_assert(canMSG_EXT == canMSG_STD << 1, "the identifier's kind is its extended bit shifted onto canMSG_STD");

/* Message flags of a received frame record. *id comes in as read and goes out with the extended
 * bit cleared. Applies what the flags report to the handle (error frame seen, overruns, the
 * acknowledgement count). false: the record is an acknowledgement or echo the handle does not
 * deliver, and *msgFlags is not meaningful. */
inline bool rxMessageFlags(HandleRecord *rec, uint32_t *id, uint8_t driverFlags, uint8_t flags2, uint32_t *msgFlags)
{
    const uint32_t raw = *id;
    *id = raw & ~DRIVER_ID_EXTENDED;

    // Every frame record passes through here, so the rare records (errors, overruns, echoes,
    // the receive-only second flags) each cost one test and the bits that are only passed
    // through are or-ed in without a branch.
    uint32_t f = 0;
    if (driverFlags & (DRVF_ERROR_FRAME | DRVF_OVERRUN)) {
        if (driverFlags & DRVF_ERROR_FRAME) {
            f = canMSG_ERROR_FRAME; // in place of the identifier's kind
            rec->errorFrameSeen[0] = 1;
            rec->errorFrameSeen[1] = 1;
        }
        if (driverFlags & DRVF_OVERRUN) {
            f |= canMSG_HW_OVERRUN | canMSG_SW_OVERRUN;
            rec->overrunCount++;
            rec->hwOverrun = 1;
            rec->swOverrun = 1;
        }
    }
    if (!(driverFlags & DRVF_ERROR_FRAME)) {
        f |= canMSG_STD << (raw >> 31);
    }
    if (driverFlags & (DRVF_TX_ECHO | DRVF_TX_ACK)) {
        // The echo rule comes first, so an echo that is not delivered does not count down
        // txCounter.
        if (driverFlags & DRVF_TX_ECHO) {
            if (!(rec->modeFlags & MODE_DELIVER_TX_ECHO)) {
                return false;
            }
            f |= canMSG_TX_ECHO;
        }
        if (driverFlags & DRVF_TX_ACK) {
            if (rec->txCounter != 0) {
                rec->txCounter--;
            }
            if (!(rec->modeFlags & MODE_DELIVER_TX_ACK)) {
                return false;
            }
            f |= canMSG_TX_ACK;
        }
    }
    f |= ((driverFlags & DRVF_REMOTE) ? canMSG_REMOTE : 0u) | ((driverFlags & DRVF_BIT_04) ? canMSG_DRV_BIT04 : 0u) |
         ((driverFlags & DRVF_BIT_08) ? canMSG_DRV_BIT08 : 0u) | ((driverFlags & DRVF_FD) ? canMSG_FD : 0u) |
         ((flags2 & DRVF2_FD_ONLY) ? canMSG_FD_FLAG : 0u) | ((flags2 & DRVF2_RX_02) ? canMSG_RX_FLAG_02 : 0u);
    if (flags2 & (DRVF2_RX_08 | DRVF2_LOCAL_TX_ACK)) {
        if (flags2 & DRVF2_RX_08) {
            f = (f | canMSG_RX_FLAG_08) & ~canMSG_TX_ACK;
            if (flags2 & DRVF2_RX_10) {
                f |= canMSG_RX_FLAG_10;
            }
        }
        if ((flags2 & DRVF2_LOCAL_TX_ACK) && (rec->modeFlags & MODE_LOCAL_TX_ACK)) {
            f |= canMSG_LOCAL_TX_ACK;
        }
    }
    *msgFlags = f;
    return true;
}

/* Driver flags and second flag byte of a frame to transmit, from message flags that passed the
 * transmit checks. */
inline void txDriverFlags(const HandleRecord *rec, uint32_t msgFlags, uint8_t *driverFlags, uint8_t *flags2)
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

/* Object flags of a frame an object buffer holds (ObjBufWriteRecord), from message flags that
 * passed the object-buffer checks: remote and CAN FD as in a driver record, the CAN FD flag and
 * the transmit-only flag in bits of their own. */
uint32_t objBufObjectFlags(uint32_t msgFlags);

#endif
