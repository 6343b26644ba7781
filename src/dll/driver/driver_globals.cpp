/* The channel driver's process-wide tables and locks; all zero when the library is loaded. */
#include "driver_state.h"

uint32_t driverInitialized;
int32_t debugLevel;
HandleRecord handleTable[MAX_HANDLES];
ChannelList channelList;
CRITICAL_SECTION channelLock;
CRITICAL_SECTION domainListLock;
