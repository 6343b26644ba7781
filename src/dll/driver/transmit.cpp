/* canifWrite and its companions: frames and delay commands encoded as driver records and
 * written with one synchronous write; the count of frames waiting for acknowledgement. */
#include "transmit.h"

#include <string.h>

#include "dbg.h"
#include "dbg_frame.h"
#include "driver_event.h"
#include "frame_checks.h"
#include "message_flags.h"
#include "driver_poll.h"
#include "handle_guard.h"

namespace {

// Both limits are inclusive and apply to the dlc of a delay command, which carries the delay
// itself and not a length.
constexpr uint32_t DELAY_MIN = 1;
constexpr uint32_t DELAY_MAX = 1000;
/* Hardware type whose driver does not acknowledge error frames. */
constexpr uint32_t HWTYPE_NO_ERROR_FRAME_ACK = 2;
// Upper bound of one wait in writeSyncHeld, so the count and the timeout are looked at again after
// each slice.
constexpr uint32_t WAIT_SLICE_MS = 10;

/* Message flags that only received frames carry. */
constexpr uint32_t RX_ONLY_FLAGS = canMSG_RX_FLAG_02 | canMSG_RX_FLAG_08 | canMSG_RX_FLAG_10;

// The first four bytes of a capability block in host byte order; memcpy works for a block of any
// alignment.
uint32_t fwCapsWord0(const uint8_t *block)
{
    uint32_t w;
    memcpy(&w, block, sizeof w);
    return w;
}

uint32_t minU32(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

/* The frame record and its continuations; returns the number of records. */
uint32_t encodeFdFrame(DriverEvent *out, uint32_t id, const uint8_t *msg, uint32_t length, uint8_t driverFlags,
                       uint8_t flags2)
{
    // Clearing the first record leaves the data bytes past a short frame at zero; the
    // continuations are cleared for the same reason.
    memset(out, 0, sizeof *out);
    out->head.tag = DEV_TAG_TX_MESSAGE;
    out->head.flags2 = flags2;
    out->id = id;
    out->flags = driverFlags;
    // The length field gets the full length, while the copying below stops at
    // DRIVER_FD_MAX_LENGTH.
    out->length = (uint8_t)length;
    uint32_t remaining = minU32(length, DRIVER_FD_MAX_LENGTH);
    uint32_t n = minU32(remaining, DRIVER_EVENT_DATA_BYTES);
    // An empty frame may come with a null msg, which memcpy must not be given even for zero bytes.
    if (n != 0) {
        memcpy(out->data, msg, n);
    }
    remaining -= n;
    msg += n;
    // Each continuation takes what is left, at most 14 bytes, so the loop ends at 0 for every
    // length: 64 bytes are 8 + 4 x 14, five records.
    uint32_t count = 1;
    // A frame of 12 bytes puts 8 in the first record and 4 in one continuation whose other 10
    // bytes stay zero, so 2 is returned. out needs room for all of them.
    while (remaining != 0) {
        DriverFdContinuation cont;
        memset(&cont, 0, sizeof cont);
        cont.head.tag = DEV_TAG_FD_CONTINUATION;
        cont.head.flags2 = flags2;
        n = minU32(remaining, DRIVER_FD_CONT_BYTES);
        memcpy(cont.data, msg, n);
        memcpy(&out[count], &cont, sizeof cont);
        remaining -= n;
        msg += n;
        count++;
    }
    return count;
}

int32_t writeHeld(HandleRecord *rec, uint32_t id, const void *msg, uint32_t dlc, uint32_t flags);

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifWrite(int32_t handle, uint32_t id, const void *msg, uint32_t dlc,
                                                  uint32_t flags)
{
    // This comes before the handle is looked at, so missing data gives canERR_PARAM even when the
    // handle is bad as well.
    if (frameDataMissing(msg, dlc, flags)) {
        dbg_printf("canERR_PARAM: If msg is NULL then dlc must be 0, unless it is a remote frame or a message delay "
                   "command 0x%x (msg), %d (dlc), 0x%x (flag)",
                   0u, (int)dlc, flags);
        return canERR_PARAM;
    }
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = writeHeld(rec, id, msg, dlc, flags);
    handleLeave(rec);
    return r;
}

namespace {

int32_t writeHeld(HandleRecord *rec, uint32_t id, const void *msg, uint32_t dlc, uint32_t flags)
{
    const bool delay = (flags & canMSG_TX_DELAY) != 0;
    if (delay) {
        if (flags != canMSG_TX_DELAY || dlc < DELAY_MIN || dlc > DELAY_MAX) {
            return canERR_PARAM;
        }
        uint32_t caps1 = fwCapsWord0(rec->fwCaps1);
        uint32_t caps2 = fwCapsWord0(rec->fwCaps2);
        if (!(caps1 & 1u) || !(caps2 & 1u)) {
            dbg_printf("0x%x vs 0x%x vs 0x%x\n", caps1, caps2, 1u);
            return canERR_NOT_IMPLEMENTED;
        }
    } else if (!checkDlc(rec, dlc, flags)) {
        return canERR_PARAM;
    }
    if (frameFdRemote(flags)) {
        return canERR_PARAM;
    }
    if (!frameTxOnlyAllowed(rec, flags)) {
        return canERR_UNSUPPORTED_FEATURE;
    }
    bool extended;
    switch (flags & (canMSG_STD | canMSG_EXT)) {
    case 0:
        extended = (rec->modeFlags & MODE_EXT_DEFAULT) != 0;
        break;
    case canMSG_STD:
        extended = false;
        break;
    case canMSG_EXT:
        extended = true;
        break;
    default:
        return canERR_PARAM;
    }
    if (flags & RX_ONLY_FLAGS) {
        return canERR_PARAM;
    }
    if (!frameFdAllowed(rec, flags)) {
        return canERR_PARAM;
    }

    uint8_t driverFlags;
    uint8_t flags2;
    txDriverFlags(rec, flags, &driverFlags, &flags2);
    uint32_t length = (flags & canMSG_ERROR_FRAME) ? 0 : dlc;
    uint32_t wireId = frameWireId(id, extended);

    DriverEvent records[DRIVER_EVENT_MAX_WRITE];
    uint32_t count;
    if (flags & canMSG_FD) {
        count = encodeFdFrame(records, wireId, (const uint8_t *)msg, length, driverFlags, flags2);
    } else if (delay) {
        DriverDelayCommand cmd;
        memset(&cmd, 0, sizeof cmd);
        cmd.head.tag = DEV_TAG_TX_DELAY;
        cmd.head.flags2 = flags2;
        cmd.id = DRIVER_DELAY_ID;
        cmd.flags = driverFlags;
        cmd.length = DRIVER_DELAY_LENGTH;
        cmd.delay = dlc;
        memcpy(&records[0], &cmd, sizeof cmd);
        count = 1;
    } else {
        memset(&records[0], 0, sizeof records[0]);
        records[0].head.tag = DEV_TAG_TX_MESSAGE;
        records[0].head.flags2 = flags2;
        records[0].id = wireId;
        records[0].flags = driverFlags;
        records[0].length = (uint8_t)length;
        if (msg != nullptr) {
            memcpy(records[0].data, msg, minU32(length, DRIVER_EVENT_DATA_BYTES));
        }
        count = 1;
    }

    // A classic frame's trace line follows the write; it is formatted before it, so that its
    // text has settled by the time it is written.
    const bool traced = !(flags & canMSG_FD);
    DbgFrameLine line;
    if (traced) {
        const DriverEvent &ev = records[0];
        dbg_tx_message_format(&line, ev.id, ev.length, ev.flags, ev.head.flags2, ev.data);
    }
    DWORD written = 0;
    BOOL ok = WriteFile(rec->fileHandle, records, count * DRIVER_EVENT_SIZE, &written, nullptr);
    if (traced) {
        dbg_frame_put(&line); // keeps the last error of a failed write
    }
    VErr v = VERR_SUCCESS;
    if (!ok) {
        v = canio_map_last_error();
    } else if (written == 0) {
        v = VERR_MORE_DATA;
    }
    if (v == VERR_MORE_DATA) {
        pollDriverEvents(rec);
        return canERR_TX_QUEUE_FULL;
    }
    if (v != VERR_SUCCESS) {
        dbg_printf("TX vErr=%d\n", (int)v);
        pollDriverEvents(rec);
        return vErrToCanError(rec, v);
    }
    // Only frames the driver was asked to acknowledge are counted, so that the count drains; in
    // raw event mode nothing is counted.
    bool counted = !(rec->modeFlags & (MODE_RAW_EVENTS | MODE_NO_TX_ACK));
    if ((driverFlags & DRVF_ERROR_FRAME) && rec->hwType == HWTYPE_NO_ERROR_FRAME_ACK) {
        counted = false;
    }
    if (counted) {
        rec->txCounter++;
    }
    pollDriverEvents(rec);
    return canOK;
}

} // namespace

int32_t writeSyncHeld(HandleRecord *rec, uint32_t timeout)
{
    // Without acknowledgements there is nothing to wait for, so the call is refused instead of
    // reporting success.
    if (rec->modeFlags & MODE_NO_TX_ACK) {
        return canERR_PARAM;
    }
    pollDriverEvents(rec);
    DWORD start = timeGetTime();
    for (;;) {
        // The count is tested before the time, so an acknowledgement read after the last slice
        // still gives canOK.
        if (rec->txCounter == 0) {
            return canOK;
        }
        // The unsigned difference stays right when timeGetTime wraps past 2^32 ms. It can't exceed
        // a timeout of 0xFFFFFFFF, which therefore never expires.
        uint32_t elapsed = (uint32_t)(timeGetTime() - start);
        if (elapsed > timeout) {
            dbg_printf("h->txCounter = %d\n", (int)rec->txCounter);
            return canERR_TIMED_OUT;
        }
        // With a timeout of 25 and 20 ms gone the slice is 5, not 10. The subtraction can't go
        // below zero because elapsed > timeout has returned above.
        uint32_t slice = minU32(timeout - elapsed, WAIT_SLICE_MS);
        // A close or an unload of another thread ends the wait: what was counted was never
        // acknowledged, so it is no success.
        int32_t r = handleWaitRxSlice(rec, slice);
        if (r != canOK) {
            return r;
        }
        pollDriverEvents(rec);
    }
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifWriteSync(int32_t handle, uint32_t timeout)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    r = writeSyncHeld(rec, timeout);
    handleLeave(rec);
    return r;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifFlushTransmitQueue(int32_t handle)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    int32_t failed = flush_tx_queue(rec->fileHandle);
    // The last error is read straight after the flush, before other calls can change it.
    VErr v = failed ? canio_map_last_error() : VERR_SUCCESS;
    // The count is cleared whether or not the flush succeeded, so a later canifWriteSync does not
    // wait for the frames counted so far.
    rec->txCounter = 0;
    r = failed ? vErrToCanError(rec, v) : canOK;
    handleLeave(rec);
    return r;
}
