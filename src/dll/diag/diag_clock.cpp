/* The clock-offset operations under a sample-trigger program: measure the next frame of the
 * queue into the per-identifier statistics and read those of one identifier, or start the
 * statistics afresh. */
#include <string.h>

#include "analyzer_packet.h"
#include "clock_tolerance.h"
#include "dbg.h"
#include "diag_state.h"
#include "sxlinkw2.h"

int32_t sxifDiagCalculateClockOffset(HANDLE device, uint32_t id, double *min, double *max, double *mean,
                                     double *stddev, uint32_t *count)
{
    int32_t r = diag_attach_check(device, "sxifDiagCalculateClockOffset");
    if (r != 0) {
        return r;
    }
    if (diagData->triggertype != DIAG_PROGRAM_TYPE_NORMAL) {
        dbg_printf("ERROR: triggertype != DIAG_PROGRAM_TYPE_NORMAL\n");
        return canERR_PARAM;
    }
    if (min == nullptr || max == nullptr || mean == nullptr || stddev == nullptr || count == nullptr) {
        return canERR_PARAM;
    }
    uint8_t *packet = diagBuffers->packet;
    r = diag_read_sample(diagData, packet, sizeof(diagBuffers->packet));
    if (r < 0) {
        dbg_printf("sxDiagCalculateClockOffset failed %d\n", r);
        return r;
    }
    DigitalSamples *decoded = &diagBuffers->decoded;
    r = diag_decode_packet(decoded, packet, r);
    if (r != canOK) {
        return r;
    }
    if (clocktolerance_alloc() != 0) {
        dbg_printf("ERROR: clocktolerance_alloc FAILED!\n");
        return canERR_INTERNAL_ERROR;
    }
    if (clocktolerance_calc(decoded, diagData->bitrate) != 0) {
        dbg_printf("ERROR: clocktolerance_calc FAILED!\n");
        return canERR_INTERNAL_ERROR;
    }
    if (clocktolerance_get(id, min, max, mean, stddev, count) != 0) {
        dbg_printf("ERROR: clocktolerance_get FAILED!\n");
        return canERR_INTERNAL_ERROR;
    }
    return canOK;
}

// Frees the statistics and allocates them anew. Unlike the bitrate reset it leaves the acquisition
// running, so frames already queued are measured into the new statistics.
int32_t sxifDiagResetClockOffsetCalculation(HANDLE device)
{
    int32_t r = diag_attach_check(device, "sxifDiagResetClockOffsetCalculation");
    if (r != 0) {
        return r;
    }
    if (diagData->triggertype != DIAG_PROGRAM_TYPE_NORMAL) {
        dbg_printf("ERROR: triggertype != DIAG_PROGRAM_TYPE_NORMAL\n");
        return canERR_PARAM;
    }
    if (clocktolerance_dealloc() != 0) {
        dbg_printf("ERROR: clocktolerance_dealloc FAILED!\n");
        return canERR_INTERNAL_ERROR;
    }
    if (clocktolerance_alloc() != 0) {
        dbg_printf("ERROR: clocktolerance_alloc FAILED!\n");
        return canERR_INTERNAL_ERROR;
    }
    return canOK;
}
