/* The process-wide table of open environment variables, shared by all channel handles. */
#ifndef ENVVAR_TABLE_H
#define ENVVAR_TABLE_H

#include <stdint.h>

#include "driver_state.h"

constexpr uint32_t ENVVAR_TABLE_SIZE = 200;
constexpr uint32_t ENVVAR_HANDLE_SLOTS = 32;
constexpr int32_t ENVVAR_SLOT_FREE = -1;

/* One open variable. Free exactly when openCount is 0, and then every slot is free. */
struct EnvvarEntry {
    uint32_t nameHash;
    int32_t handleSlots[ENVVAR_HANDLE_SLOTS]; /* API handles holding it open */
    uint32_t type;
    uint32_t size;
    uint32_t openCount;
};

/* Guarded by channelLock while handles join or leave. */
extern EnvvarEntry envvarTable[ENVVAR_TABLE_SIZE];

/* Releases one slot of each entry that handle holds; takes channelLock itself. */
void envvarDropHandle(int32_t handle);

#endif
