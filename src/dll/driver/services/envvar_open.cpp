/* Opening and closing environment variables: channel handles that open one variable share one
 * entry of the process-wide table, and only the first open asks the device. */
#include <cinttypes>
#include <string.h>

#include "canio_script.h"
#include "dbg.h"
#include "envvar_services.h"
#include "envvar_table.h"

namespace {

/* The open of an open channel handle, held by the caller. */
int64_t envvarOpenHeld(HandleRecord *rec, int32_t handle, const char *name, uint32_t *type, uint32_t *size)
{
    uint32_t hash = envvarNameHash(name);

    EnterChannelCritical();
    int32_t index = -1;
    for (uint32_t i = 0; i < ENVVAR_TABLE_SIZE; i++) {
        EnvvarEntry &e = envvarTable[i];
        if (e.openCount == 0) {
            index = (int32_t)i;
            break;
        }
        if (e.nameHash != hash) {
            continue;
        }
        for (uint32_t s = 0; s < ENVVAR_HANDLE_SLOTS; s++) {
            if (e.handleSlots[s] == ENVVAR_SLOT_FREE) {
                dbg_printf("Saving handle: %d, hnd idx: %d\n", (int)i, (int)s);
                e.handleSlots[s] = handle;
                e.openCount++;
                if (type != nullptr) {
                    *type = e.type;
                }
                if (size != nullptr) {
                    *size = e.size;
                }
                LeaveChannelCritical();
                return envvarHandleMake(i, handle);
            }
        }
        LeaveChannelCritical();
        return canERR_NO_FREE_HANDLE;
    }
    if (index < 0) {
        LeaveChannelCritical();
        return canERR_NO_FREE_HANDLE;
    }

    // The device is asked under the lock, so that a second opener finds the entry complete.
    uint8_t data[CANIO_ENVVAR_INFO_DATA];
    memset(data, 0, sizeof data);
    memcpy(data, &hash, sizeof hash);
    VErr v = canio_script_envvar_control(rec->fileHandle, hash, CANIO_ENVVAR_CMD_INFO, rec->hwChannel, data,
                                         sizeof data);
    uint32_t varType;
    uint32_t varSize;
    memcpy(&varType, data + 4, sizeof varType);
    memcpy(&varSize, data + 8, sizeof varSize);
    int32_t result = vErrResult(rec, v);
    if (result == canOK && varType == 0) {
        result = canERR_PARAM;
    }
    int64_t ret = result == canOK ? envvarHandleMake((uint32_t)index, handle) : (int64_t)result;
    dbg_printf("sxifScriptEnvvarOpen stat=%d idx=%d ret = 0x%016" PRIx64 " stat(64b)=%" PRId64 ", type=%d\n",
               (int)result, (int)index, (uint64_t)ret, (int64_t)result, (int)varType);
    if (result == canOK) {
        EnvvarEntry &e = envvarTable[index];
        e.nameHash = hash;
        e.handleSlots[0] = handle;
        e.type = varType;
        e.size = varSize;
        e.openCount = 1;
        if (type != nullptr) {
            *type = varType;
        }
        if (size != nullptr) {
            *size = varSize;
        }
    }
    LeaveChannelCritical();
    return ret;
}

} // namespace

extern "C" SXLINK_EXPORT int64_t SXAPI sxifScriptEnvvarOpen(int32_t handle, const char *name, uint32_t *type,
                                                            uint32_t *size)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, envvarOpenHeld(rec, handle, name, type, size));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarClose(int64_t envvar)
{
    // Held, so that a close of the channel handle, which drops its slots, does not cross it.
    HandleRecord *rec = nullptr;
    int32_t index = -1;
    int32_t r = envvarHandleEnter(envvar, &rec, &index);
    if (r != canOK) {
        return r;
    }
    const int32_t handle = envvarHandleChannel(envvar);
    EnterChannelCritical();
    EnvvarEntry &e = envvarTable[index];
    if (e.openCount == 0) {
        LeaveChannelCritical();
        return handleLeaveWith(rec, canERR_PARAM);
    }
    int32_t result = canERR_INVALID_HANDLE;
    for (int32_t &slot : e.handleSlots) {
        if (slot == handle) {
            slot = ENVVAR_SLOT_FREE;
            e.openCount--;
            result = canOK;
            break;
        }
    }
    LeaveChannelCritical();
    dbg_printf("sxifScriptEnvvarClose(): stat:0x%x\n", (unsigned)result);
    return handleLeaveWith(rec, result);
}
