/* Items answered by device requests of their own: channel quality, device name, value and string
 * queries, the customer channel name, miscellaneous information, and the clock information. */
#include <string.h>

#include "channel_data_items.h"
#include "canio_device.h"
#include "dbg.h"

namespace {

/* The API answer of a driver status. Without a handle record no one has asked for access
 * refusals to be passed over, so a refusal is reported rather than taken for an answer that
 * wrote nothing. */
int32_t statusAnswer(const HandleRecord *owner, VErr v)
{
    if (v == VERR_ACCESS_DENIED && owner == nullptr) {
        return canERR_ACCESS_DENIED;
    }
    return vErrToCanError(owner, v);
}

/* A wrapper's 255 after a failed request becomes the status of the request's system error.
 * The caller clears the last error before the wrapper, so a 255 that a successful request
 * brought (an unexpected device status) stays 255, an internal error, and never success. */
VErr wrapperStatus(int32_t result)
{
    if ((VErr)result == VERR_GENERIC && GetLastError() != 0) {
        return canio_map_last_error();
    }
    return (VErr)result;
}

int32_t copyU32(const ItemCall &call, int32_t result, uint32_t value)
{
    VErr v = wrapperStatus(result);
    if (v != VERR_SUCCESS) {
        return statusAnswer(call.owner, v);
    }
    putU32(call.buffer, value);
    return canOK;
}

/* Misc-information item and the bytes an item takes from its data (offset from +8). */
struct MiscPart {
    uint32_t miscItem;
    uint32_t dataOffset;
    uint32_t length;
};

MiscPart miscPartOf(uint32_t item)
{
    switch (item) {
    case canCHANNELDATA_MISC_INFO_1A:
        return {1, 0, 4};
    case canCHANNELDATA_MISC_INFO_1B:
        return {1, 8, 4};
    case canCHANNELDATA_MISC_INFO_2:
        return {2, 0, 4};
    case canCHANNELDATA_MISC_INFO_3:
        return {3, 0, 24};
    default:
        return {4, 0, 8};
    }
}

constexpr uint32_t CLOCK_INFO_WORDS = 5;
constexpr uint32_t CLOCK_INFO_SIZE = CLOCK_INFO_WORDS * 4;

} // namespace

int32_t answerChannelQuality(const ItemCall &call)
{
    uint32_t value = 0;
    SetLastError(0);
    int32_t r;
    switch (call.item) {
    case canCHANNELDATA_CHANNEL_QUALITY:
        r = canio_get_channel_quality(call.device, &value, nullptr, nullptr, nullptr, nullptr);
        break;
    case canCHANNELDATA_ROUNDTRIP_TIME:
        r = canio_get_channel_quality(call.device, nullptr, &value, nullptr, nullptr, nullptr);
        break;
    case canCHANNELDATA_BUS_TYPE:
        r = canio_get_channel_quality(call.device, nullptr, nullptr, &value, nullptr, nullptr);
        break;
    default:
        r = canio_get_channel_quality(call.device, nullptr, nullptr, nullptr, &value, nullptr);
        break;
    }
    return copyU32(call, r, value);
}

int32_t answerDeviceName(const ItemCall &call)
{
    if (canio_get_device_name(call.device, (char *)call.buffer, call.size) != 0) {
        return canERR_NOT_IMPLEMENTED;
    }
    return canOK;
}

int32_t answerQueryValue(const ItemCall &call)
{
    uint32_t value = 0;
    SetLastError(0);
    int32_t r = canio_device_query_value(call.device, 1, &value, call.size);
    return copyU32(call, r, value);
}

int32_t answerQueryString(const ItemCall &call)
{
    uint32_t queryItem = call.item - canCHANNELDATA_DEVICE_QUERY_STRING_1 + 1;
    SetLastError(0);
    int32_t r = canio_device_query_string(call.device, queryItem, (char *)call.buffer, call.size);
    VErr v = wrapperStatus(r);
    return v != VERR_SUCCESS ? statusAnswer(call.owner, v) : canOK;
}

int32_t answerCustChannelName(const ItemCall &call)
{
    uint32_t hwChannel = call.records->channel.hwChannel;
    dbg_printf("canio_get_cust_channel_name(%d)\n", (int)hwChannel);
    SetLastError(0);
    int32_t r = get_cust_channel_name(call.device, hwChannel, (char *)call.buffer, call.size);
    VErr v = wrapperStatus(r);
    return v != VERR_SUCCESS ? statusAnswer(call.owner, v) : canOK;
}

int32_t answerMiscInfo(const ItemCall &call)
{
    MiscPart part = miscPartOf(call.item);
    MiscInfoRecord record;
    memset(&record, 0, sizeof(record));
    record.item = part.miscItem;
    SetLastError(0);
    int32_t r = canio_get_misc_info(call.device, part.miscItem, &record, sizeof(record));
    VErr v = wrapperStatus(r);
    if (v != VERR_SUCCESS) {
        return statusAnswer(call.owner, v);
    }
    memcpy(call.buffer, record.data + part.dataOffset, part.length);
    return canOK;
}

int32_t answerNotImplemented(const ItemCall &call)
{
    (void)call;
    return canERR_NOT_IMPLEMENTED;
}

int32_t answerClockInfo(const ItemCall &call)
{
    dbg_printf("canCHANNELDATA_CLOCK_INFO entry\n");
    uint32_t w[CLOCK_INFO_WORDS] = {0, 0, 0, 0, 0};
    VErr v = (VErr)get_clock_freq_mhz(call.device, &w[0], &w[1], &w[2], &w[3], &w[4]);
    dbg_printf("canCHANNELDATA_CLOCK_INFO %d\n", (int)v);
    if (v != VERR_SUCCESS) {
        return statusAnswer(call.owner, v);
    }
    /* The size is looked at only now: a small buffer still makes the request. */
    if (call.size < CLOCK_INFO_SIZE) {
        return canERR_PARAM;
    }
    for (uint32_t i = 0; i < CLOCK_INFO_WORDS; i++) {
        putU32(call.buffer + 4 * i, w[i]);
    }
    dbg_printf("canCHANNELDATA_CLOCK_INFO exit\n");
    return canOK;
}
