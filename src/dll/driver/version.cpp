/* Version exports and the two that only keep their argument or nothing. */
#include <string.h>

#include "driver_state.h"
#include "dbg.h"
#include "handle_guard.h"

namespace {

/* Whether an actual version meets a requested one. flags 0x1: the two must be equal;
 * flags 0x2 clear: an actual major of 0 stands for whatever was requested. */
bool versionMeets(int32_t actualMajor, int32_t actualMinor, int32_t major, int32_t minor, uint32_t flags)
{
    // With 0x2 set, an actual major of 0 is compared as it stands and fails a request for 1.0;
    // with it clear, the copied request makes both tests below succeed.
    if (!(flags & 0x2) && actualMajor == 0) {
        actualMajor = major;
        actualMinor = minor;
    }
    if (flags & 0x1) {
        return actualMajor == major && actualMinor == minor;
    }
    if (actualMajor < major) {
        return false;
    }
    // The minor counts only when the majors are equal: an actual 5.3 meets 5.2 and 4.9, but not
    // 5.4 or 6.0.
    return actualMajor != major || actualMinor >= minor;
}

} // namespace

// The caller provides room for five 32-bit words; a null pointer is ignored.
extern "C" void SXAPI canifGetVersion(uint32_t *words)
{
    if (words == nullptr) {
        return;
    }
    words[0] = 2;
    words[1] = 2;
    words[2] = SXLINK_VERSION_MAJOR;
    words[3] = SXLINK_VERSION_MINOR;
    words[4] = SXLINK_VERSION_BUILD;
}

extern "C" int32_t SXAPI canifProbeVersion(int32_t handle, int32_t major, int32_t minor, uint32_t reserved,
                                           uint32_t flags)
{
    if (reserved != 0) {
        return 0;
    }
    if (!versionMeets(SXLINK_PROBE_MAJOR, SXLINK_PROBE_MINOR, major, minor, flags)) {
        return 0;
    }
    dbg_printf("canProbeVersion: requested %d.%d, actual sxlinkw2 is %d.%d\n", major, minor, SXLINK_PROBE_MAJOR,
               SXLINK_PROBE_MINOR);
    HandleRecord *rec;
    if (handleEnter(handle, &rec) != canOK) {
        return 0;
    }
    CardInfo card;
    memset(&card, 0, sizeof(card));
    bool answered = get_card_info(rec->fileHandle, &card);
    handleLeave(rec);
    if (!answered) {
        return 0;
    }
    int32_t driverMajor = (int32_t)card.driverVersionMajor;
    int32_t driverMinor = (int32_t)card.driverVersionMinor;
    dbg_printf("canProbeVersion: requested %d.%d, actual driver is %d.%d\n", major, minor, driverMajor, driverMinor);
    return versionMeets(driverMajor, driverMinor, major, minor, flags) ? 1 : 0;
}

extern "C" void SXAPI canifSetDebug(int32_t level)
{
    // Hosts set it from any thread.
    __atomic_store_n(&debugLevel, level, __ATOMIC_RELAXED);
}

extern "C" int32_t SXAPI canifGetErrorText(int32_t error, char *text, uint32_t size)
{
    (void)error;
    (void)text;
    (void)size;
    // The text buffer is left as the caller passed it.
    return 0;
}
