/* Reading frames by identifier: canifReadSpecific (takes the oldest frame of the id out of the
 * ring, wherever it is), canifReadSpecificSkip (discards what comes before it) and
 * canifReadSyncSpecific (waits until one is in the ring). Identifiers are compared as the ring
 * keeps them, without the extended bit. */
#include "driver_event.h"
#include "driver_poll.h"
#include "handle_guard.h"
#include "read_wait.h"
#include "rxring.h"

namespace {

/* Overrun marks of the frames passed over travel with the frame returned, so that a loss is
 * not hidden by reading past it. */
constexpr uint32_t OVERRUN_FLAGS = canMSG_HW_OVERRUN | canMSG_SW_OVERRUN;

uint32_t nextSlot(const HandleRecord *rec, uint32_t i)
{
    return i + 1 >= rec->rasomCapacity ? 0 : i + 1;
}

/* Whether a valid frame of the id is in the ring. */
bool ringHolds(const HandleRecord *rec, uint32_t id)
{
    for (uint32_t i = rec->rasomRead; i != rec->rasomWrite; i = nextSlot(rec, i)) {
        const RxRecord *slot = &rec->rasomBuffer[i];
        if (slot->valid && slot->id == id) {
            return true;
        }
    }
    return false;
}

int32_t readSpecificHeld(HandleRecord *rec, uint32_t id, void *msg, uint32_t *dlc, uint32_t *flags, uint32_t *time)
{
    pollDriverEvents(rec);
    const uint32_t newest = rec->rasomWrite == 0 ? rec->rasomCapacity - 1 : rec->rasomWrite - 1;
    uint32_t passed = 0;
    for (uint32_t i = rec->rasomRead; i != rec->rasomWrite; i = nextSlot(rec, i)) {
        RxRecord *slot = &rec->rasomBuffer[i];
        if (!slot->valid) {
            continue;
        }
        if (slot->id != id) {
            passed |= slot->flags;
            continue;
        }
        // The oldest and the newest leave the ring; one in between stays, marked as taken.
        if (i == rec->rasomRead) {
            rec->rasomRead = nextSlot(rec, i);
        } else if (i == newest) {
            rec->rasomWrite = newest;
        }
        slot->valid = 0;
        unpackRxRecord(rec, slot, (passed & OVERRUN_FLAGS) | slot->flags, nullptr, msg, dlc, flags, time);
        return canOK;
    }
    return canERR_NO_MESSAGE;
}

int32_t readSpecificSkipHeld(HandleRecord *rec, uint32_t id, void *msg, uint32_t *dlc, uint32_t *flags,
                             uint32_t *time)
{
    pollDriverEvents(rec);
    uint32_t passed = 0;
    RxRecord frame;
    while (rasomPop(rec, &frame)) {
        passed |= frame.flags;
        if (frame.id == id) {
            unpackRxRecord(rec, &frame, (passed & OVERRUN_FLAGS) | frame.flags, nullptr, msg, dlc, flags, time);
            return canOK;
        }
    }
    return canERR_NO_MESSAGE;
}

int32_t readSyncSpecificHeld(HandleRecord *rec, uint32_t id, uint32_t timeout)
{
    if (ringHolds(rec, id)) {
        return canOK;
    }
    DWORD start = timeGetTime();
    bool found = false;
    RxRecord scratch;
    uint32_t budget = driverDrainBudget(rec);
    for (;;) {
        uint32_t before = rec->rasomWrite;
        uint32_t kinds = readIntoRasomWithin(rec, &scratch, &budget);
        if (kinds != 0) {
            // Only a frame that went into the ring counts: a CAN FD frame whose continuations
            // never came reports a frame but was discarded.
            if ((kinds & EVENT_KIND_FRAME) && rec->rasomWrite != before && scratch.id == id) {
                found = true;
            }
            continue;
        }
        if (found) {
            return canOK;
        }
        int32_t w = readWaitStep(rec, start, timeout);
        if (w == READ_WAIT_TIMED_OUT) {
            return canERR_TIMED_OUT;
        }
        if (w != READ_WAIT_AGAIN) {
            return w;
        }
        budget = driverDrainBudget(rec);
    }
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadSpecific(int32_t handle, uint32_t id, void *msg, uint32_t *dlc,
                                                         uint32_t *flags, uint32_t *time)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = readSpecificHeld(rec, id, msg, dlc, flags, time);
    handleLeave(rec);
    return r;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadSpecificSkip(int32_t handle, uint32_t id, void *msg, uint32_t *dlc,
                                                             uint32_t *flags, uint32_t *time)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = readSpecificSkipHeld(rec, id, msg, dlc, flags, time);
    handleLeave(rec);
    return r;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifReadSyncSpecific(int32_t handle, uint32_t id, uint32_t timeout)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = readSyncSpecificHeld(rec, id, timeout);
    handleLeave(rec);
    return r;
}
