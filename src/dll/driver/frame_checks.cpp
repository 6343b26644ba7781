/* The checks of a frame to send, shared by the transmit and object-buffer exports. */
#include "frame_checks.h"

#include "dbg.h"
#include "driver_event.h"

namespace {

constexpr uint32_t CLASSIC_MAX_DLC = 8;

/* Widths of the two identifier kinds: a standard identifier is 11 bits, an extended one 29. Bits
 * above them never reach the record, so that bit 31 of a standard identifier cannot turn the
 * frame into an extended one. */
constexpr uint32_t STD_ID_MASK = 0x7FFu;
constexpr uint32_t EXT_ID_MASK = 0x1FFFFFFFu;

bool isFdLength(uint32_t dlc)
{
    switch (dlc) {
    case 12: case 16: case 20: case 24: case 32: case 48: case 64:
        return true;
    default:
        return dlc <= CLASSIC_MAX_DLC;
    }
}

} // namespace

bool frameDataMissing(const void *msg, uint32_t dlc, uint32_t flags)
{
    return msg == nullptr && dlc != 0 && !(flags & (canMSG_REMOTE | canMSG_TX_DELAY));
}

bool checkDlc(const HandleRecord *rec, uint32_t dlc, uint32_t flags)
{
    if (flags & canMSG_FD) {
        if (!isFdLength(dlc)) {
            dbg_printf("canERR_PARAM: DLC (%d) is not a CAN FD length, flags:0x%x.\n", (int)dlc, flags);
            return false;
        }
        return true;
    }
    if ((rec->modeFlags & MODE_LARGE_DLC) || dlc <= CLASSIC_MAX_DLC) {
        return true;
    }
    dbg_printf("canERR_PARAM: DLC (%d) for CAN needs to be less than 9, flags:0x%x.", (int)dlc, flags);
    return false;
}

bool frameFdRemote(uint32_t flags)
{
    return (flags & canMSG_FD) && (flags & canMSG_REMOTE);
}

bool frameFdAllowed(const HandleRecord *rec, uint32_t flags)
{
    if ((flags & canMSG_FD_FLAG) && !(flags & canMSG_FD)) {
        return false;
    }
    return !(flags & canMSG_FD) || (rec->modeFlags & MODE_CAN_FD);
}

bool frameTxOnlyAllowed(const HandleRecord *rec, uint32_t flags)
{
    return !(flags & canMSG_TX_ONLY) || (rec->capabilities & CHCAP_TX_ONLY_FLAG);
}

uint32_t frameWireId(uint32_t id, bool extended)
{
    return extended ? ((id & EXT_ID_MASK) | DRIVER_ID_EXTENDED) : (id & STD_ID_MASK);
}
