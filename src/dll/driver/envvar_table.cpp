/* Start-up and shutdown of the environment-variable table. */
#include <string.h>

#include "envvar_table.h"

EnvvarEntry envvarTable[ENVVAR_TABLE_SIZE];

void envvarTableInit(void)
{
    memset(envvarTable, 0, sizeof(envvarTable));
    // Zero is a valid handle number, so zeroed slots would all count as held by handle 0; each
    // needs the free marker.
    for (EnvvarEntry &e : envvarTable) {
        for (int32_t &slot : e.handleSlots) {
            slot = ENVVAR_SLOT_FREE;
        }
    }
}

void envvarTableClear(void)
{
    memset(envvarTable, 0, sizeof(envvarTable));
}
