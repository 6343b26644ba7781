/* A closing channel handle leaves every environment variable it still holds open. */
#include "envvar_table.h"

void envvarDropHandle(int32_t handle)
{
    EnterChannelCritical();
    for (EnvvarEntry &e : envvarTable) {
        /* Every slot the handle holds: one that opened a variable twice could not close the
         * second once the handle is gone, and a later handle of the same number would own it. */
        for (int32_t &slot : e.handleSlots) {
            if (slot == handle) {
                slot = ENVVAR_SLOT_FREE;
                if (e.openCount != 0) {
                    e.openCount--;
                }
            }
        }
    }
    LeaveChannelCritical();
}
