/* canifGetHandleData: channel information on an open handle's device. */
#include "channel_data.h"
#include "handle_guard.h"

extern "C" SXLINK_EXPORT int32_t SXAPI canifGetHandleData(int32_t handle, uint32_t item, void *buffer, uint32_t size)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (item == canCHANNELDATA_DEVICE_BASE_NAME) {
        if (buffer == nullptr || size == 0) {
            return handleLeaveWith(rec, canERR_PARAM);
        }
        return handleLeaveWith(rec, channelDataBaseName(rec->deviceName, buffer, size));
    }
    /* Unlike the by-channel path the buffer is not cleared first. */
    return handleLeaveWith(rec, getChannelDataInternal(rec->fileHandle, rec, item, buffer, size));
}
