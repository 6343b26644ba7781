/* A closing channel handle leaves every environment variable it still holds open. */
#include "envvar_table.h"

void envvarDropHandle(int32_t handle)
{
    EnterChannelCritical();
    for (EnvvarEntry &e : envvarTable) {
        /* One slot per entry: a handle that opened a variable twice still holds the other. */
        for (int32_t &slot : e.handleSlots) {
            if (slot == handle) {
                slot = ENVVAR_SLOT_FREE;
                if (e.openCount != 0) {
                    e.openCount--;
                }
                break;
            }
        }
    }
    LeaveChannelCritical();
}
