/* Environment variables of device scripts: the name hash the device knows them by and the
 * 64-bit variable handle of the exports. The table itself is envvar_table.h's. */
#ifndef ENVVAR_SERVICES_H
#define ENVVAR_SERVICES_H

#include <stdint.h>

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

#endif
