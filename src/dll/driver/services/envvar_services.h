/* Environment variables of device scripts: the name hash the device knows them by and the
 * 64-bit variable handle of the exports. The table itself is envvar_table.h's. */
#ifndef ENVVAR_SERVICES_H
#define ENVVAR_SERVICES_H

#include <stdint.h>

#include "envvar_table.h"
#include "handle_guard.h"

/* The first four bytes of the MD5 digest of the name's bytes, little-endian; 0 for NULL. */
uint32_t envvarNameHash(const char *name);

/* Variable handle: the channel handle in the low half, the table index in the high half. */
static inline int64_t envvarHandleMake(uint32_t index, int32_t handle)
{
    return (int64_t)(((uint64_t)index << 32) | (uint32_t)handle);
}
static inline int32_t envvarHandleChannel(int64_t envvar)
{
    return (int32_t)(uint32_t)((uint64_t)envvar & 0xFFFFFFFFu);
}
static inline int32_t envvarHandleIndex(int64_t envvar)
{
    return (int32_t)(uint32_t)((uint64_t)envvar >> 32);
}
static inline bool envvarIndexInTable(int32_t index)
{
    return index >= 0 && index < (int32_t)ENVVAR_TABLE_SIZE;
}

/* The channel handle and table index of a variable handle: the channel handle's errors first,
 * then canERR_INVALID_HANDLE for an index outside the table. canOK with the channel handle held
 * (handleLeave), else the error with nothing held. */
static inline int32_t envvarHandleEnter(int64_t envvar, HandleRecord **rec, int32_t *index)
{
    int32_t r = handleEnter(envvarHandleChannel(envvar), rec);
    if (r != canOK) {
        return r;
    }
    *index = envvarHandleIndex(envvar);
    return envvarIndexInTable(*index) ? canOK : handleLeaveWith(*rec, canERR_INVALID_HANDLE);
}

#endif
