/* Channel exclusivity between openers in every process: two named markers per channel device,
 * whose mere existence is the protocol (they are never waited on or owned). */
#ifndef EXCLUSIVITY_H
#define EXCLUSIVITY_H

#include <stdint.h>

#include "driver_state.h"

/* wsprintfA formats of the two markers, with the channel's device base name. */
#define EXCLUSIVE_MARKER_FORMAT "5E31A0D7-92B4-4F18-8C6A-17E4F20B93D5-SXLINKW_%s_EX"
#define SHARED_MARKER_FORMAT "5E31A0D7-92B4-4F18-8C6A-17E4F20B93D5-SXLINKW_%s"

/* Claims the channel for an open with the given canOPEN_* flags and checks the capabilities the
 * flags ask for. 0 with *mutex the marker to keep until close; canERR_NO_MEMORY,
 * canERR_CHANNEL_IN_USE or canERR_UNSUITABLE with no marker kept. Runs under channelLock. */
int32_t claimChannel(const ChannelEntry *entry, uint32_t flags, HANDLE *mutex);

#endif
