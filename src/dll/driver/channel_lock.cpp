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

namespace {

bool entryCopy(int32_t channel, ChannelEntry *out)
{
    bool found = channel >= 0 && (uint32_t)channel < channelList.count && (uint32_t)channel < MAX_CHANNELS;
    if (found) {
        *out = channelList.entry[channel];
    }
    return found;
}

} // namespace

/* channelList is rebuilt under the lock, so a reader takes it too, without the log lines of a
 * rebuild. */
uint32_t channelListCount(void)
{
    EnterCriticalSection(&channelLock);
    uint32_t count = channelList.count;
    LeaveCriticalSection(&channelLock);
    return count;
}

bool channelEntryGet(int32_t channel, ChannelEntry *out)
{
    EnterCriticalSection(&channelLock);
    bool found = entryCopy(channel, out);
    LeaveCriticalSection(&channelLock);
    return found;
}

/* A stopped library has no lock; its list changes only under the start/stop lock. */
bool channelEntryGetStopped(int32_t channel, ChannelEntry *out)
{
    return entryCopy(channel, out);
}
