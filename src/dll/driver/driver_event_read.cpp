/* The reading loop: driver records in, at most one received frame out per call; every other
 * record met on the way is applied to the handle. */
#include <string.h>

#include "dbg.h"
#include "dbg_frame.h"
#include "device_text.h"
#include "driver_event.h"
#include "message_flags.h"
#include "open.h"
#include "rxring.h"
#include "timestamp.h"

namespace {

/* One record from the device; VERR_NO_RECORD when the driver has none. */
VErr readRecord(HandleRecord *rec, DriverEvent *ev)
{
    DWORD got = 0;
    if (!ReadFile(rec->fileHandle, ev, DRIVER_EVENT_SIZE, &got, nullptr)) {
        VErr v = canio_map_last_error();
        if (v != VERR_SUCCESS) {
            return v;
        }
        // Failed without an error: the record counts, but none of its bytes came from the
        // driver, and what an earlier read left in the buffer must not come back as a frame.
        got = 0;
    } else if (got == 0) {
        return VERR_NO_RECORD;
    }
    if (got < DRIVER_EVENT_SIZE) {
        memset((uint8_t *)ev + got, 0, DRIVER_EVENT_SIZE - got); // a short record reads as zeros
    }
    return VERR_SUCCESS;
}

/* Starts a frame from a tag-1 record; false when the handle does not take it. */
bool startFrame(HandleRecord *rec, const DriverEvent *ev, RxRecord *frame)
{
    uint32_t id = ev->id;
    uint32_t flags;
    const uint8_t *d = ev->data;
    // Every frame record is traced, delivered or not. The line is written once the frame is
    // taken apart, so that its text has settled by then; nothing between writes a line.
    DbgFrameLine line;
    dbg_rx_message_format(&line, ev->id, ev->length, ev->flags, d);
    if (!rxMessageFlags(rec, &id, ev->flags, ev->head.flags2, &flags)) {
        dbg_frame_put(&line);
        return false;
    }
    uint32_t length = ev->length;
    if (flags & canMSG_FD) {
        // A CAN FD frame cannot carry more; a driver that says otherwise is not believed.
        if (length > DRIVER_FD_MAX_LENGTH) {
            length = DRIVER_FD_MAX_LENGTH;
        }
    } else if (!(rec->modeFlags & MODE_LARGE_DLC) && length > DRIVER_EVENT_DATA_BYTES) {
        length = DRIVER_EVENT_DATA_BYTES;
    }
    frame->id = id;
    frame->flags = flags;
    frame->length = (uint16_t)length;
    memcpy(frame->data, d, length < DRIVER_EVENT_DATA_BYTES ? length : DRIVER_EVENT_DATA_BYTES);
    frame->time = (uint32_t)rxTimeToUser(rec, ev->head.timestamp);
    frame->valid = 1;
    dbg_frame_put(&line);
    return true;
}

/* A frame that never became whole is lost like a frame the ring had no room for: counted, shown
 * in the status, and marked on the next frame delivered. */
void frameLost(HandleRecord *rec)
{
    rec->overrunCount++;
    rec->swOverrun = 1;
    rec->rxFrameLost = 1;
    dbg_printf("Rx FD frame lost: continuations missing\n");
}

int32_t frameDone(HandleRecord *rec, RxRecord *frame)
{
    if (rec->rxFrameLost) {
        frame->flags |= canMSG_SW_OVERRUN;
        rec->rxFrameLost = 0;
    }
    return canOK;
}

} // namespace

uint32_t driverDrainBudget(const HandleRecord *rec)
{
    uint32_t queue = rec->rasomCapacity > OPEN_RX_QUEUE_SIZE ? rec->rasomCapacity : OPEN_RX_QUEUE_SIZE;
    return queue > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * queue;
}

int32_t readDriverEvent(HandleRecord *rec, RxRecord *frame, uint32_t *kinds)
{
    uint32_t budget = driverDrainBudget(rec);
    return readDriverEventWithin(rec, frame, kinds, &budget);
}

int32_t readDriverEventWithin(HandleRecord *rec, RxRecord *frame, uint32_t *kinds, uint32_t *budget)
{
    *kinds = 0;
    // A CAN FD frame of more than 8 bytes is being put together from its continuations.
    bool assembling = false;
    uint32_t placed = 0;
    uint32_t continuations = 0;
    // Records read past the budget, so that a frame is not cut from its continuations; never
    // refilled, so an endless driver still ends the call.
    uint32_t beyond = 0;
    for (;;) {
        if (*budget > 0) {
            (*budget)--;
        } else if (!assembling) {
            return canERR_NO_MESSAGE; // what is left waits for the next read
        } else if (beyond < DRIVER_FD_MAX_CONTINUATIONS) {
            beyond++;
        } else {
            frameLost(rec);
            return canERR_NO_MESSAGE;
        }
        DriverEvent ev;
        VErr v = readRecord(rec, &ev);
        int32_t r = canOK;
        if (v == VERR_NO_RECORD || v == VERR_NOT_READY) {
            r = canERR_NO_MESSAGE;
        } else if (v == CANIO_HW_NOT_PRESENT || v == VERR_GEN_FAILURE) {
            r = canERR_HARDWARE;
        } else if (v != VERR_SUCCESS) {
            dbg_printf("RX vErr=%d\n", (int)v);
            r = canERR_INTERNAL_ERROR;
        }
        if (r != canOK) {
            if (assembling) {
                frameLost(rec);
            }
            return r;
        }

        switch (ev.head.tag) {
        case DEV_TAG_MESSAGE:
            if (assembling) {
                frameLost(rec); // replaced by this one
            }
            assembling = false;
            placed = 0;
            continuations = 0;
            if (!startFrame(rec, &ev, frame)) {
                break; // an acknowledgement or echo the handle does not deliver
            }
            *kinds |= EVENT_KIND_FRAME;
            if ((frame->flags & canMSG_FD) && frame->length > DRIVER_EVENT_DATA_BYTES) {
                assembling = true;
                placed = DRIVER_EVENT_DATA_BYTES;
                break;
            }
            return frameDone(rec, frame);

        case DEV_TAG_FD_CONTINUATION: {
            if (!assembling) {
                break; // no frame of this call to continue
            }
            DriverFdContinuation cont;
            memcpy(&cont, &ev, sizeof cont);
            uint32_t missing = frame->length - placed;
            uint32_t n = missing < DRIVER_FD_CONT_BYTES ? missing : DRIVER_FD_CONT_BYTES;
            memcpy(frame->data + placed, cont.data, n);
            continuations++;
            if (continuations >= DRIVER_FD_MAX_CONTINUATIONS || missing <= DRIVER_FD_CONT_BYTES) {
                return frameDone(rec, frame);
            }
            placed += DRIVER_FD_CONT_BYTES;
            break;
        }

        case DEV_TAG_CHIP_STATE: {
            DriverChipState chip;
            memcpy(&chip, &ev, sizeof chip);
            dbg_printf("Chipstate stat=%02x txErr=%02x rxErr=%02x\n", chip.chipState, chip.txErrors, chip.rxErrors);
            rec->chipState = chip.chipState;
            rec->txErrors = chip.txErrors;
            rec->rxErrors = chip.rxErrors;
            *kinds |= EVENT_KIND_CHIP_STATE;
            break;
        }

        case DEV_TAG_BUS_STATS1:
            memcpy(&rec->busStats1, (const uint8_t *)&ev + offsetof(DriverBusStats, bytes), DRIVER_BUS_STATS1_BYTES);
            *kinds |= EVENT_KIND_BUS_STATS;
            break;

        case DEV_TAG_BUS_STATS2:
            memcpy(&rec->busStats2, (const uint8_t *)&ev + offsetof(DriverBusStats, bytes), DRIVER_BUS_STATS2_BYTES);
            *kinds |= EVENT_KIND_BUS_STATS;
            break;

        case DEV_TAG_DEVICE_TEXT:
            deviceTextRecord(rec, &ev);
            break;

        default:
            break; // records of other kinds are not for the library
        }
    }
}
