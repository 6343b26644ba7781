/* The script exports: download a host file or load a file of the device's disk into a slot, start,
 * stop, unload, send an event and read the slot's status word. One request each on the handle's
 * channel device, carrying the handle's channel number on the card. */
#include <string.h>

#include "canio_script.h"
#include "dbg.h"
#include "driver_state.h"
#include "handle_guard.h"

namespace {

/* Names of the device's disk fill the 12-byte payload at most. */
constexpr size_t DEVICE_FILE_NAME_MAX = 12;

/* A slot command without data, on a handle that passed its prologue. */
int32_t scriptCommand(HandleRecord *rec, int32_t scriptNo, uint32_t command, uint8_t stopMode)
{
    VErr v = canio_script_control(rec->fileHandle, (uint32_t)scriptNo, command, rec->hwChannel, 0, 0, nullptr, 0,
                                  stopMode);
    return vErrResult(rec, v);
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptLoadFile(int32_t handle, int32_t scriptNo, const char *filePathOnPC)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("scriptNo = %d, hwchannel = %d, filePathOnPC = %s\n", (int)scriptNo, (int)rec->hwChannel,
               filePathOnPC != nullptr ? filePathOnPC : "(null)");
    VErr v = canio_script_load_remote(rec->fileHandle, (uint32_t)scriptNo, rec->hwChannel, filePathOnPC);
    return handleLeaveWith(rec, vErrResult(rec, v));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptLoadFileOnDevice(int32_t handle, int32_t scriptNo, const char *name)
{
    dbg_printf("sxifScriptLoadFileOnDevice(%x, %d, %s) CALLED\n", (unsigned)handle, (int)scriptNo,
               name != nullptr ? name : "(null)");
    if (name == nullptr) {
        return canERR_PARAM;
    }
    size_t length = strlen(name);
    if (length > DEVICE_FILE_NAME_MAX) {
        return canERR_PARAM;
    }
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    // With its NUL where it fits: a 12-character 8.3 name fills the payload and goes without one.
    char payload[DEVICE_FILE_NAME_MAX];
    memset(payload, 0, sizeof payload);
    memcpy(payload, name, length);
    uint32_t sent = length < DEVICE_FILE_NAME_MAX ? (uint32_t)length + 1 : (uint32_t)DEVICE_FILE_NAME_MAX;
    VErr v = canio_script_control(rec->fileHandle, (uint32_t)scriptNo, CANIO_SCRIPT_CMD_LOAD_ON_DEVICE,
                                  rec->hwChannel, 0, 0, payload, sent, 0);
    return handleLeaveWith(rec, vErrResult(rec, v));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptStart(int32_t handle, int32_t scriptNo)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, scriptCommand(rec, scriptNo, CANIO_SCRIPT_CMD_START, 0));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptStop(int32_t handle, int32_t scriptNo, uint32_t stopMode)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifScriptStop(%d) calling canio...\n", (int)stopMode);
    return handleLeaveWith(rec, scriptCommand(rec, scriptNo, CANIO_SCRIPT_CMD_STOP, (uint8_t)stopMode));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptUnload(int32_t handle, int32_t scriptNo)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifScriptUnload calling canio...\n");
    return handleLeaveWith(rec, scriptCommand(rec, scriptNo, CANIO_SCRIPT_CMD_UNLOAD, 0));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptSendEvent(int32_t handle, int32_t scriptNo, int32_t eventType,
                                                           int32_t eventNo, uint32_t data)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifScriptSendEvent calling canio...\n");
    if (eventType != sxifSCRIPT_EVENT_KEY) {
        return handleLeaveWith(rec, canERR_UNSUPPORTED_FEATURE);
    }
    VErr v = canio_script_control(rec->fileHandle, (uint32_t)scriptNo, CANIO_SCRIPT_CMD_SEND_EVENT, rec->hwChannel,
                                  (uint32_t)eventType, (uint32_t)eventNo, &data, sizeof data, 0);
    return handleLeaveWith(rec, vErrResult(rec, v));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptStatus(int32_t handle, int32_t scriptNo, uint32_t *status)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    VErr v = canio_script_control(rec->fileHandle, (uint32_t)scriptNo, CANIO_SCRIPT_CMD_STATUS, rec->hwChannel, 0, 0,
                                  status, status != nullptr ? (uint32_t)sizeof *status : 0, 0);
    return handleLeaveWith(rec, vErrResult(rec, v));
}
