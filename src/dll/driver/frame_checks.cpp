/* The checks of a frame to send, shared by the transmit and object-buffer exports. */
#include "frame_checks.h"

#include "dbg.h"
#include "driver_event.h"

namespace {

// Lengths above 8 exist only in steps, so 12 passes but 9 and 13 are refused; 0 to 8 pass through
// the default case.
bool isFdLength(uint32_t dlc)
{
    switch (dlc) {
    case 12: case 16: case 20: case 24: case 32: case 48: case 64:
        return true;
    default:
        return dlc <= FRAME_CLASSIC_MAX_DLC;
    }
}

} // namespace

bool checkDlcOther(const HandleRecord *rec, uint32_t dlc, uint32_t flags)
{
    // CAN FD frames of 0 to 8 bytes come here too, since checkDlc's inline shortcut takes classic
    // frames only.
    if (flags & canMSG_FD) {
        if (!isFdLength(dlc)) {
            dbg_printf("canERR_PARAM: DLC (%d) is not a CAN FD length, flags:0x%x.\n", (int)dlc, flags);
            return false;
        }
        return true;
    }
    // With MODE_LARGE_DLC a classic frame of length 9 passes; without it, 8 is the limit.
    if ((rec->modeFlags & MODE_LARGE_DLC) || dlc <= FRAME_CLASSIC_MAX_DLC) {
        return true;
    }
    dbg_printf("canERR_PARAM: DLC (%d) for CAN needs to be less than 9, flags:0x%x.", (int)dlc, flags);
    return false;
}
