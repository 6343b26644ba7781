/* The exports that start the library, list its channels and shut it down again. */
#include <string.h>

#include "dbg.h"
#include "driver_state.h"
#include "library_gate.h"
#include "signal_thread.h"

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
    int32_t r = libraryStartAndEnter();
    if (r != 0) {
        return r;
    }
    ChannelEntry copy;
    bool found = channelEntryGet(index, &copy);
    libraryLeave();
    if (!found) {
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
    int32_t r = libraryStartAndEnter();
    if (r != 0) {
        return r;
    }
    if (count == nullptr) {
        libraryLeave();
        return canERR_PARAM;
    }
    EnterChannelCritical();
    canio_free_driver_lists();
    channelListReset(&channelList);
    enumerateChannels(&channelList, 0);
    enumerateChannels(&channelList, 1);
    *count = channelList.count;
    LeaveChannelCritical();
    libraryLeave();
    return canOK;
}

extern "C" int32_t SXAPI canifUnloadLibrary(void)
{
    // The discovery lists go under the same lock: a start-up on another thread builds them. One
    // that finds a shutdown running leaves it to that one (which may be waiting for this very
    // thread, in a notification callback).
    if (!libraryStopLockUnlessStopping()) {
        return canOK;
    }
    // A shutdown stops every notification thread and waits for it, this one too.
    if (signalThreadRecordOfCaller() != nullptr) {
        libraryStartStopUnlock();
        dbg_printf("canifUnloadLibrary: not from a notification callback\n");
        return canERR_PARAM;
    }
    ExitDriverLocked();
    canio_free_driver_lists();
    libraryStartStopUnlock();
    return canOK;
}
