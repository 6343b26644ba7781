/* Reading and writing environment variables as integers, floats and raw bytes. Any open channel
 * handle may read or write any open variable; the request goes to that handle's device. */
#include <string.h>

#include "canio_script.h"
#include "dbg.h"
#include "envvar_services.h"
#include "envvar_table.h"
#include "library_gate.h"

namespace {

/* The variable's identifier, or the error of a bad or closed variable handle, then canERR_PARAM
 * when not argsOk (the caller's buffer and range do not fit the request). canOK with the channel
 * handle held, else nothing held. The entry is read under the lock: opens and closes on other
 * threads change it. */
int32_t envvarTarget(int64_t envvar, bool argsOk, HandleRecord **rec, uint32_t *hash)
{
    int32_t index = -1;
    int32_t r = envvarHandleEnter(envvar, rec, &index);
    if (r != canOK) {
        return r;
    }
    EnterChannelCritical();
    uint32_t openCount = envvarTable[index].openCount;
    *hash = envvarTable[index].nameHash;
    LeaveChannelCritical();
    if (openCount == 0 || !argsOk) {
        return handleLeaveWith(*rec, canERR_PARAM);
    }
    return canOK;
}

int32_t setBytes(int64_t envvar, const void *bytes, uint32_t length, bool argsOk = true)
{
    HandleRecord *rec = nullptr;
    uint32_t hash = 0;
    int32_t r = envvarTarget(envvar, argsOk, &rec, &hash);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, vErrResult(rec, canio_script_set_envvar(rec->fileHandle, hash, bytes, length)));
}

int32_t getBytes(int64_t envvar, void *bytes, uint32_t offset, uint32_t length, bool argsOk = true)
{
    HandleRecord *rec = nullptr;
    uint32_t hash = 0;
    int32_t r = envvarTarget(envvar, argsOk, &rec, &hash);
    if (r != canOK) {
        return r;
    }
    VErr v = canio_script_get_envvar(rec->fileHandle, hash, bytes, offset, length);
    return handleLeaveWith(rec, vErrResult(rec, v));
}

/* The hash for a trace line; 0 for a handle that names no entry, or when the library does not
 * run (the table and its lock are gone). Counted in for the look at the table. */
uint32_t traceHash(int64_t envvar)
{
    int32_t index = envvarHandleIndex(envvar);
    if (!envvarIndexInTable(index) || !libraryEnter()) {
        return 0;
    }
    EnterChannelCritical();
    uint32_t hash = envvarTable[index].nameHash;
    LeaveChannelCritical();
    libraryLeave();
    return hash;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarSetInt(int64_t envvar, int32_t value)
{
    if (driverStarted()) {
        dbg_printf("sxifScriptEnvvarSetInt(%d), hash: 0x%x\n", (int)value, (unsigned)traceHash(envvar));
    }
    return setBytes(envvar, &value, sizeof value);
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarSetFloat(int64_t envvar, float value)
{
    if (driverStarted()) {
        dbg_printf("sxifScriptEnvvarSetFloat(%f), hash: 0x%x\n", (double)value, (unsigned)traceHash(envvar));
    }
    return setBytes(envvar, &value, sizeof value);
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarGetInt(int64_t envvar, int32_t *value)
{
    dbg_printf("sxifScriptEnvvarGetInt()\n");
    return getBytes(envvar, value, 0, sizeof *value, value != nullptr);
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarGetFloat(int64_t envvar, float *value)
{
    return getBytes(envvar, value, 0, sizeof *value, value != nullptr);
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarSetData(int64_t envvar, const void *buffer, int32_t start,
                                                               int32_t length)
{
    // What does not fit the request record is refused, not cut; so is a range past the end of
    // any buffer the host can have (start + length beyond INT32_MAX).
    bool ok = start >= 0 && length >= 0 && (uint32_t)length <= CANIO_ENVVAR_DATA &&
              length <= INT32_MAX - start && (buffer != nullptr || length == 0);
    const uint8_t *from = ok && buffer != nullptr ? (const uint8_t *)buffer + start : nullptr;
    return setBytes(envvar, from, ok ? (uint32_t)length : 0, ok);
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarGetData(int64_t envvar, void *buffer, int32_t start,
                                                               int32_t length)
{
    dbg_printf("sxifScriptEnvvarGetData()\n");
    bool ok = start >= 0 && length >= 0 && (uint32_t)start + (uint32_t)length <= CANIO_ENVVAR_DATA &&
              (buffer != nullptr || length == 0);
    return getBytes(envvar, buffer, ok ? (uint32_t)start : 0, ok ? (uint32_t)length : 0, ok);
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptGetMaxEnvvarSize(int64_t envvar)
{
    (void)envvar;
    return canERR_NOT_IMPLEMENTED;
}
