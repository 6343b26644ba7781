/* Texts printed by device scripts: the subscription on the device and reading the handle's list
 * of texts, which the driver's text records fill (device_text.cpp). */
#include <string.h>

#include "canio_device.h"
#include "device_text.h"
#include "handle_guard.h"
#include "driver_poll.h"
#include "driver_state.h"

namespace {

constexpr uint32_t TEXT_SLOT_FORM_MASK = 0xF0000000u;
constexpr uint32_t TEXT_SLOT_FORM_2 = 0x20000000u;
constexpr uint32_t TEXT_SLOT_FORM_3 = 0x30000000u;
constexpr uint32_t TEXT_ROOM_MAX = 65535;

/* The slot's low byte, with the device's two top-nibble forms kept; other bits dropped. */
uint32_t textSlotValue(int32_t slot)
{
    uint32_t s = (uint32_t)slot;
    uint32_t value = s & 0xFFu;
    if ((s & TEXT_SLOT_FORM_MASK) == TEXT_SLOT_FORM_3) {
        value += TEXT_SLOT_FORM_3;
    } else if ((s & TEXT_SLOT_FORM_MASK) == TEXT_SLOT_FORM_2) {
        value += TEXT_SLOT_FORM_2;
    }
    return value;
}

} // namespace

int32_t scriptRequestTextInternal(int32_t handle, uint32_t slotValue, int32_t request)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    VErr v = (VErr)canio_device_message_subscription(rec->fileHandle, slotValue, (uint32_t)request);
    return handleLeaveWith(rec, vErrResult(rec, v));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptRequestText(int32_t handle, int32_t slot, int32_t request)
{
    if (request != sxifSCRIPT_TEXT_SUBSCRIBE && request != sxifSCRIPT_TEXT_UNSUBSCRIBE) {
        return canERR_PARAM;
    }
    return scriptRequestTextInternal(handle, textSlotValue(slot), request);
}

static int32_t scriptGetTextHeld(HandleRecord *rec, int32_t *slot, uint32_t *time, uint32_t *flags, char *buffer,
                                 uint32_t size);

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptGetText(int32_t handle, int32_t *slot, uint32_t *time,
                                                         uint32_t *flags, char *buffer, uint32_t size)
{
    // The text list and the receive ring that the drain below fills are the handle's own, so
    // the call holds the handle as the reads do.
    HandleRecord *rec = nullptr;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = scriptGetTextHeld(rec, slot, time, flags, buffer, size);
    handleLeave(rec);
    return r;
}

static int32_t scriptGetTextHeld(HandleRecord *rec, int32_t *slot, uint32_t *time, uint32_t *flags, char *buffer,
                                 uint32_t size)
{
    if (slot == nullptr || time == nullptr || flags == nullptr || buffer == nullptr || size < 2) {
        return canERR_PARAM;
    }
    uint32_t room = size - 1 < TEXT_ROOM_MAX ? size - 1 : TEXT_ROOM_MAX;
    ScriptTextHeader header;
    memset(&header, 0, sizeof header);
    uint16_t n = scriptTextGet(rec, buffer, room, &header);
    if (n == 0) {
        // Texts the driver holds may complete one now.
        pollDriverEvents(rec);
        n = scriptTextGet(rec, buffer, room, &header);
        if (n == 0) {
            return canERR_NO_MESSAGE;
        }
    }
    *slot = (int32_t)header.slot;
    *time = header.time;
    uint32_t f = 0;
    if (header.flags & SCRIPT_TEXT_LOST_BEFORE) {
        f |= sxifSCRIPT_TEXT_LOST;
    }
    if (header.flags & SCRIPT_TEXT_PARTLY_READ) {
        f |= sxifSCRIPT_TEXT_MORE;
    }
    *flags = f;
    if (n == size - 1) {
        buffer[size - 1] = 0;
    }
    return canOK;
}
