/* canifGetHandleData: channel information on an open handle's device. */
#include "channel_data.h"

extern "C" SXLINK_EXPORT int32_t SXAPI canifGetHandleData(int32_t handle, uint32_t item, void *buffer, uint32_t size)
{
    int32_t r = handlePrologue(handle);
    if (r != 0) {
        return r;
    }
    HandleRecord *rec = handleRecordOf(handle);
    if (item == canCHANNELDATA_DEVICE_BASE_NAME) {
        if (buffer == nullptr || size == 0) {
            return canERR_PARAM;
        }
        return channelDataBaseName(rec->deviceName, buffer, size);
    }
    /* Unlike the by-channel path the buffer is not cleared first. */
    return getChannelDataInternal(rec->fileHandle, rec, item, buffer, size);
}
