/* The bitrate operations under an autobaud program: drain the sample queue into the run-length
 * histogram, estimating once over what it drained, and reset the histogram with a fresh acquisition. */
#include <string.h>

#include "analyzer_packet.h"
#include "autobaud.h"
#include "dbg.h"
#include "diag_state.h"
#include "sxlinkw2.h"

int32_t sxifDiagCalculateBitrate(HANDLE device, DiagBitrateResult *result)
{
    static const char name[] = "sxifDiagCalculateBitrate";
    int32_t r = diag_attach_check(device, name);
    if (r != 0) {
        return r;
    }
    if (diagData->tag_data == nullptr || diagData->triggertype != DIAG_PROGRAM_TYPE_AUTOBAUD || result == nullptr) {
        return canERR_PARAM;
    }
    int32_t code = canERR_NO_MESSAGE;
    /* Not cleared: a read fills what the decoder reads, and a decoded packet has every field
     * written that the histogram reads, as for the other sample reads. */
    uint8_t *packet = diagBuffers->packet;
    DigitalSamples *decoded = &diagBuffers->decoded;
    /* Every packet goes into the histogram; the estimate, which only the last packet's would
     * leave in the result, is made once the drain ends. */
    bool added = false;
    int32_t width = 0;
    for (;;) {
        uint32_t length = 0;
        r = sxifDiagReadSampleRaw(device, packet, sizeof(diagBuffers->packet), &length);
        if (r != 0) {
            dbg_printf("ERROR: %s: sxifDiagReadSampleRaw returned %d\n", name, r);
            code = r;
            break;
        }
        if (length == 0) {
            break;
        }
        /* The packet is gone from the queue either way; what earlier packets added stays. */
        r = diag_decode_packet(decoded, packet, (int32_t)length);
        if (r != canOK) {
            code = r;
            break;
        }
        autobaud_histogram_add(diagData->tag_data, decoded);
        added = true;
        width = (int32_t)decoded->samples_per_word;
        code = canOK;
    }
    if (added) {
        autobaud_histogram_estimate(diagData->tag_data, width, result);
    }
    return code;
}

int32_t sxifDiagResetBitrateCalculation(HANDLE device)
{
    static const char name[] = "sxifDiagResetBitrateCalculation";
    int32_t r = diag_attach_check(device, name);
    if (r != 0) {
        return r;
    }
    if (diagData->triggertype != DIAG_PROGRAM_TYPE_AUTOBAUD) {
        dbg_printf("%s: diagData->triggertype has to be DIAG_PROGRAM_TYPE_AUTOBAUD!\n", name);
        return canERR_PARAM;
    }
    if (diagData->tag_data == nullptr) {
        dbg_printf("%s: diagData->tag_data can't be null!\n", name);
        return canERR_PARAM;
    }
    /* Start downloads the program again and empties the queue: an acquisition runs afterwards
     * even when none ran before. Neither result changes the reset's. */
    sxifDiagStop(device);
    sxifDiagStart(device);
    memset(diagData->tag_data, 0, sizeof(*diagData->tag_data));
    return canOK;
}
