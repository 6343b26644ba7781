/* The second card information record and the transceiver information: one request each, on a
 * channel device. */
#include "channel_data.h"
#include "canio_request.h"
#include "dbg.h"

// Each function here sends one request on a channel device, with the caller's record as both input
// and reply buffer, and hands back the success flag of canio_ioctl. A null record fails before any
// request, with the last error set as for a failed one.
int32_t ioctl_card_info_2(HANDLE device, CardInfo2 *info)
{
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_GET_CARD_INFO_2, info, sizeof(*info), &returned);
    dbg_printf("ioctl_card_info_2() -> %d, %d\n", ok, (int)returned);
    return ok;
}

int32_t ioctl_transceiver_info(HANDLE device, TransceiverInfo *info)
{
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_GET_TRANSCEIVER_INFO, info, sizeof(*info), &returned);
    dbg_printf("ioctl_transceiver_info() -> %d, %d\n", ok, (int)returned);
    return ok;
}
