/* Card and channel information requests. */
#include <string.h>

#include "canio.h"
#include "canio_request.h"
#include "dbg.h"

// Fetches card or channel information from a device into the caller's record, which serves as the
// request buffer too. Both functions return the result of canio_ioctl, and for a NULL record they
// return 0 with ERROR_INVALID_PARAMETER set.
int32_t get_card_info(HANDLE device, CardInfo *info)
{
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD returned = 0;
    BOOL ok = canio_ioctl(device, TRNX_IOCTL_GET_CARD_INFO, info, sizeof *info, &returned);
    dbg_printf("get_card_info() -> %d, %d\n", ok, (int)returned);
    // Names come from the driver; keep them terminated for everyone who prints them.
    info->cardName[sizeof info->cardName - 1] = '\0';
    info->text2[sizeof info->text2 - 1] = '\0';
    return ok;
}

int32_t get_channel_info(HANDLE device, ChannelInfo *info)
{
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD returned = 0;
    BOOL ok = canio_ioctl(device, TRNX_IOCTL_GET_CHANNEL_INFO, info, sizeof *info, &returned);
    dbg_printf("get_channel_info() -> %d, %d\n", ok, (int)returned);
    // The last byte is overwritten whether or not the request succeeded, so the text is bounded on
    // both paths.
    info->text[sizeof info->text - 1] = '\0';
    return ok;
}
