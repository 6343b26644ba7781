/* The process-wide channel lock: channel list rebuilds, open and close, environment-variable
 * table membership; and the readers of the list beside a rebuild. */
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

/* channelList is rebuilt under the lock, so a reader takes it too, without the log lines of a
 * rebuild. Before start-up and after shutdown there is no lock and no rebuild either. */
uint32_t channelListCount(void)
{
    if (!driverInitialized) {
        return channelList.count;
    }
    EnterCriticalSection(&channelLock);
    uint32_t count = channelList.count;
    LeaveCriticalSection(&channelLock);
    return count;
}

bool channelEntryGet(int32_t channel, ChannelEntry *out)
{
    const bool locked = driverInitialized != 0;
    if (locked) {
        EnterCriticalSection(&channelLock);
    }
    bool found = channel >= 0 && (uint32_t)channel < channelList.count && (uint32_t)channel < MAX_CHANNELS;
    if (found) {
        *out = channelList.entry[channel];
    }
    if (locked) {
        LeaveCriticalSection(&channelLock);
    }
    return found;
}
