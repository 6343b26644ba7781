/* Bus statistics: the request that has the driver send its statistics records, and the record
 * the host gets from the two parts the handle keeps. */
#include <string.h>

#include "bus_control.h"
#include "driver_poll.h"
#include "handle_guard.h"

static_assert(sizeof(canBusStatistics) == 28, "the host's statistics record is 28 bytes");
static_assert(offsetof(canBusStatistics, part1Word0) == 0, "statistics record layout");
static_assert(offsetof(canBusStatistics, part1Word1) == 4, "statistics record layout");
static_assert(offsetof(canBusStatistics, part2Word0) == 8, "statistics record layout");
static_assert(offsetof(canBusStatistics, part2Word1) == 12, "statistics record layout");
static_assert(offsetof(canBusStatistics, part1Word2) == 16, "statistics record layout");
static_assert(offsetof(canBusStatistics, part1Half) == 20, "statistics record layout");
static_assert(offsetof(canBusStatistics, part2Word2) == 24, "statistics record layout");

extern "C" SXLINK_EXPORT int32_t SXAPI canifRequestBusStatistics(int32_t handle)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    // The answer comes as statistics records, which the next read applies.
    if (request_statistic(rec->fileHandle) != 0) {
        return handleLeaveWith(rec, vErrToCanError(rec, canio_map_last_error()));
    }
    return handleLeaveWith(rec, canOK);
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifGetBusStatistics(int32_t handle, void *buffer, uint32_t size)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (buffer == nullptr || size < sizeof(canBusStatistics)) {
        handleLeave(rec);
        return canERR_PARAM;
    }
    pollDriverEvents(rec);
    canBusStatistics stats;
    memset(&stats, 0, sizeof stats);
    // Off bus the statistics are not current: the host gets zeros.
    if (rec->state & HANDLE_STATE_ON_BUS) {
        stats.part1Word0 = rec->busStats1.word[0];
        stats.part1Word1 = rec->busStats1.word[1];
        stats.part2Word0 = rec->busStats2.word[0];
        stats.part2Word1 = rec->busStats2.word[1];
        stats.part1Word2 = rec->busStats1.word[2];
        stats.part1Half = rec->busStats1.half;
        stats.part2Word2 = rec->busStats2.word[2];
    }
    // The host's buffer may be unaligned and larger: exactly 28 bytes are written.
    memcpy(buffer, &stats, sizeof stats);
    handleLeave(rec);
    return canOK;
}
