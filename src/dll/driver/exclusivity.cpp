/* Claiming a channel through its two markers. Shared openers keep the shared marker, an
 * exclusive opener keeps the exclusive one; each open probes the other marker by creating it
 * and looking whether it existed. */
#include "exclusivity.h"
#include "dbg.h"

namespace {

/* Device base names are at most 63 characters, so a marker name fits. */
constexpr int MARKER_NAME_SIZE = 160;

/* Creates (or opens) the marker; *existed tells whether another handle kept it already. */
HANDLE createMarker(const char *format, const char *deviceName, bool *existed)
{
    char name[MARKER_NAME_SIZE];
    wsprintfA(name, format, deviceName);
    /* A new object may leave the last error as it was; clear it so only ERROR_ALREADY_EXISTS
     * can show through. */
    SetLastError(ERROR_SUCCESS);
    HANDLE marker = CreateMutexA(nullptr, FALSE, name);
    *existed = marker != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    return marker;
}

/* The capability checks of the open flags, in their fixed order; 0 or canERR_UNSUITABLE. */
int32_t checkCapabilities(uint32_t caps, uint32_t flags)
{
    if ((flags & canOPEN_REQUIRE_CAP_BIT0) && !(caps & CHCAP_BIT0)) {
        return canERR_UNSUITABLE;
    }
    if ((caps & CHCAP_VIRTUAL) && !(flags & canOPEN_ALLOW_VIRTUAL)) {
        return canERR_UNSUITABLE;
    }
    if ((flags & canOPEN_FD) && !(caps & CHCAP_CAN_FD)) {
        dbg_printf("The user wants CAN FD but the hardware doesn't support this.\n");
        return canERR_UNSUITABLE;
    }
    if ((flags & canOPEN_FD_NON_ISO) && !(caps & CHCAP_CAN_FD_NONISO)) {
        dbg_printf("The user wants CAN FD Non-ISO but the hardware doesn't support this.\n");
        return canERR_UNSUITABLE;
    }
    if ((flags & canOPEN_LIN) && !(caps & CHCAP_LIN)) {
        dbg_printf("The user wants LIN but the hardware doesn't support this.\n");
        return canERR_UNSUITABLE;
    }
    return canOK;
}

} // namespace

int32_t claimChannel(const ChannelEntry *entry, uint32_t flags, HANDLE *mutex)
{
    *mutex = nullptr;

    bool exclusiveExisted = false;
    HANDLE exclusive = createMarker(EXCLUSIVE_MARKER_FORMAT, entry->deviceName, &exclusiveExisted);
    if (exclusive == nullptr) {
        return canERR_NO_MEMORY;
    }
    if (exclusiveExisted) {
        if (!(flags & canOPEN_OVERRIDE_EXCLUSIVITY)) {
            CloseHandle(exclusive);
            dbg_printf("Already open A, channel %d (%s), flags=0x%x\n", (int)entry->index, entry->deviceName, flags);
            return canERR_CHANNEL_IN_USE;
        }
        dbg_printf("Overriding exclusivity, channel %d\n", (int)entry->index);
    } else {
        dbg_printf("Channel %d (%s) is free, flags=0x%x\n", (int)entry->index, entry->deviceName, flags);
    }
    if (!(flags & canOPEN_EXCLUSIVE)) {
        CloseHandle(exclusive);
        exclusive = nullptr;
    }

    bool sharedExisted = false;
    HANDLE shared = createMarker(SHARED_MARKER_FORMAT, entry->deviceName, &sharedExisted);
    if (shared == nullptr) {
        if (exclusive != nullptr) {
            CloseHandle(exclusive);
        }
        return canERR_NO_MEMORY;
    }
    /* Shared openers exist: an exclusive request fails, with or without the override. */
    if (sharedExisted && exclusive != nullptr) {
        CloseHandle(shared);
        CloseHandle(exclusive);
        return canERR_CHANNEL_IN_USE;
    }

    HANDLE kept = shared;
    if (exclusive != nullptr) {
        CloseHandle(shared);
        kept = exclusive;
    }

    int32_t result = checkCapabilities(entry->capabilities, flags);
    if (result != canOK) {
        CloseHandle(kept);
        return result;
    }
    *mutex = kept;
    return canOK;
}
