/* The exports that start the library, list its channels and shut it down again. */
#include <string.h>

#include "driver_state.h"

namespace {

/* The host bus library's code for a hardware type. */
uint32_t hostTypeCode(uint32_t hwType)
{
    switch (hwType) {
    case 2:
        return 4;
    case 8:
        return 1;
    default:
        return 0;
    }
}

} // namespace

extern "C" int32_t SXAPI canifEnumHardware(int32_t index, uint32_t reserved, uint32_t *indexA, char *name,
                                           uint32_t nameLength, uint32_t *typeCode, uint32_t *indexB)
{
    (void)reserved;
    int32_t r = ensureDriverStarted();
    if (r != 0) {
        return r;
    }
    ChannelEntry copy;
    if (!channelEntryGet(index, &copy)) {
        return canERR_PARAM;
    }
    const ChannelEntry *e = &copy;
    if (name != nullptr) {
        /* At most nameLength characters; no terminator when the name fills them. */
        size_t n = strnlen(e->name, sizeof(e->name) - 1) + 1;
        memcpy(name, e->name, n < nameLength ? n : nameLength);
    }
    if (typeCode != nullptr) {
        *typeCode = hostTypeCode(e->hwType);
    }
    if (indexA != nullptr) {
        *indexA = (uint32_t)index;
    }
    if (indexB != nullptr) {
        *indexB = (uint32_t)index;
    }
    return canOK;
}

extern "C" int32_t SXAPI canifEnumHardwareEx(uint32_t *count)
{
    int32_t r = ensureDriverStarted();
    if (r != 0) {
        return r;
    }
    if (count == nullptr) {
        return canERR_PARAM;
    }
    EnterChannelCritical();
    canio_free_driver_lists();
    channelListReset(&channelList);
    enumerateChannels(&channelList, 0);
    enumerateChannels(&channelList, 1);
    *count = channelList.count;
    LeaveChannelCritical();
    return canOK;
}

extern "C" int32_t SXAPI canifUnloadLibrary(void)
{
    ExitDriver();
    canio_free_driver_lists();
    return canOK;
}
