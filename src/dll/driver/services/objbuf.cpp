/* The object-buffer exports: frame slots the card keeps and sends on its own. Each export is
 * one request on the handle's channel device; the library keeps nothing about the buffers, whose
 * indices, types and settings live in the card. canifObjBufWrite checks its frame with the
 * checks of canifWrite, in its own order and with its own flag encoding. */
#include "canio_objbuf.h"
#include "driver_state.h"
#include "frame_checks.h"
#include "message_flags.h"
#include "handle_guard.h"

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufWrite(int32_t handle, uint32_t index, uint32_t id, const void *msg,
                                                        uint32_t dlc, uint32_t flags)
{
    if (frameDataMissing(msg, dlc, flags)) {
        return canERR_PARAM;
    }
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (!frameFdAllowed(rec, flags) || frameFdRemote(flags)) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    if (!checkDlc(rec, dlc, flags)) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    // Only an explicit canMSG_EXT makes the identifier extended: a buffer's frame is what the
    // host wrote, with no default of the handle.
    uint32_t wireId = frameWireId(id, (flags & canMSG_EXT) != 0);
    if (!frameTxOnlyAllowed(rec, flags)) {
        return handleLeaveWith(rec, canERR_UNSUPPORTED_FEATURE);
    }
    uint32_t objectFlags = objBufObjectFlags(flags);
    return handleLeaveWith(
        rec, lastErrorResult(rec, canio_objbuf_write(rec->fileHandle, index, wireId, msg, dlc, objectFlags)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufAllocate(int32_t handle, uint32_t type)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    int32_t index = (int32_t)canio_objbuf_allocate(rec->fileHandle, type);
    if (index >= 0) {
        return handleLeaveWith(rec, index);
    }
    VErr v = canio_map_last_error();
    int32_t mapped = v != VERR_SUCCESS ? vErrToCanError(rec, v) : canOK;
    // An access refusal the handle does not report maps to success, but no buffer was made: 0
    // would name one the handle does not have.
    return handleLeaveWith(rec, mapped != canOK ? mapped : index);
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufFree(int32_t handle, uint32_t index)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, lastErrorResult(rec, canio_objbuf_free(rec->fileHandle, index)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufFreeAll(int32_t handle)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, lastErrorResult(rec, canio_objbuf_free_all(rec->fileHandle)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufSetFilter(int32_t handle, uint32_t index, uint32_t code,
                                                            uint32_t mask)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, lastErrorResult(rec, canio_objbuf_set_filter(rec->fileHandle, index, code, mask)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufSetFlags(int32_t handle, uint32_t index, uint32_t flags)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, lastErrorResult(rec, canio_objbuf_set_flags(rec->fileHandle, index, flags)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufSetPeriod(int32_t handle, uint32_t index, uint32_t period)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, lastErrorResult(rec, canio_objbuf_set_period(rec->fileHandle, index, period)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufSetMsgCount(int32_t handle, uint32_t index, uint32_t count)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, lastErrorResult(rec, canio_objbuf_set_msg_count(rec->fileHandle, index, count)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufEnable(int32_t handle, uint32_t index)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, lastErrorResult(rec, canio_objbuf_enable(rec->fileHandle, index)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufDisable(int32_t handle, uint32_t index)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, lastErrorResult(rec, canio_objbuf_disable(rec->fileHandle, index)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifObjBufSendBurst(int32_t handle, uint32_t index, uint32_t length)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, lastErrorResult(rec, canio_objbuf_send_burst(rec->fileHandle, index, length)));
}
