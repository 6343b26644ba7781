/* The process-wide channel lock: channel list rebuilds, open and close, environment-variable
 * table membership. */
#include "driver_state.h"
#include "dbg.h"

void EnterChannelCritical(void)
{
    EnterCriticalSection(&channelLock);
    dbg_printf("EnterChannelCritical\n");
}

void LeaveChannelCritical(void)
{
    dbg_printf("LeaveChannelCritical\n");
    LeaveCriticalSection(&channelLock);
}
