/* The checks a frame to send passes, shared by canifWrite and canifObjBufWrite: each export
 * runs them in its own order, so that both refuse the same frames the same way. */
#ifndef FRAME_CHECKS_H
#define FRAME_CHECKS_H

#include <stdint.h>

#include "driver_event.h"
#include "driver_state.h"

/* Each check runs for every frame sent, so the simple ones are inline. */

/* Identifier widths: a standard identifier is 11 bits, an extended one 29. Bits above them never
 * reach the record, so that bit 31 of a standard identifier cannot turn the frame into an
 * extended one. */
constexpr uint32_t FRAME_STD_ID_MASK = 0x7FFu;
constexpr uint32_t FRAME_EXT_ID_MASK = 0x1FFFFFFFu;
constexpr uint32_t FRAME_CLASSIC_MAX_DLC = 8;

/* A frame without data bytes must have length 0, unless it is a remote frame or a delay
 * command; this comes before the library and handle checks. */
inline bool frameDataMissing(const void *msg, uint32_t dlc, uint32_t flags)
{
    return msg == nullptr && dlc != 0 && !(flags & (canMSG_REMOTE | canMSG_TX_DELAY));
}

/* checkDlc for the lengths that are not a classic frame's 0 to 8. */
bool checkDlcOther(const HandleRecord *rec, uint32_t dlc, uint32_t flags);

/* Whether dlc is a length the handle may send with these message flags (with its trace line). */
inline bool checkDlc(const HandleRecord *rec, uint32_t dlc, uint32_t flags)
{
    if (!(flags & canMSG_FD) && dlc <= FRAME_CLASSIC_MAX_DLC) {
        return true;
    }
    return checkDlcOther(rec, dlc, flags);
}

/* CAN FD frames carry no remote request. */
inline bool frameFdRemote(uint32_t flags)
{
    return (flags & canMSG_FD) && (flags & canMSG_REMOTE);
}

/* canMSG_FD_FLAG only on a CAN FD frame, a CAN FD frame only on a handle opened for CAN FD. */
inline bool frameFdAllowed(const HandleRecord *rec, uint32_t flags)
{
    if ((flags & canMSG_FD_FLAG) && !(flags & canMSG_FD)) {
        return false;
    }
    return !(flags & canMSG_FD) || (rec->modeFlags & MODE_CAN_FD);
}

/* canMSG_TX_ONLY only on a channel with the capability. */
inline bool frameTxOnlyAllowed(const HandleRecord *rec, uint32_t flags)
{
    return !(flags & canMSG_TX_ONLY) || (rec->capabilities & CHCAP_TX_ONLY_FLAG);
}

/* The identifier as the driver takes it, cut to its kind's width: bit 31 marks an extended one. */
inline uint32_t frameWireId(uint32_t id, bool extended)
{
    return extended ? ((id & FRAME_EXT_ID_MASK) | DRIVER_ID_EXTENDED) : (id & FRAME_STD_ID_MASK);
}

#endif
