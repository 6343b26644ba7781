/* Reading captured samples: one length-prefixed packet per call, raw, decoded into the host's
 * DiagSample, or decoded after waiting for the reader thread. */
#include <string.h>

#include "analyzer_packet.h"
#include "dbg.h"
#include "diag_state.h"
#include "sxlinkw2.h"

namespace {

constexpr uint32_t SAMPLE_BUFFER_SIZE = sizeof(ZdiDataTransfer);

} // namespace

int32_t diag_get_sample(DiagData *queue, uint8_t *buffer, uint32_t size, uint8_t consume)
{
    static const char name[] = "diag_get_sample";
    const char *how = consume ? "read" : "peek";
    if (queue == nullptr) {
        dbg_printf("%s: diagData is null.\n", name);
        return -1;
    }
    if (queue->buffer == nullptr) {
        dbg_printf("%s: diagData->buffer is null.\n", name);
        return -1;
    }
    if (size < SAMPLE_BUFFER_SIZE) {
        dbg_printf("%s: sample buffer is too small, %u vs %u\n", name, size, SAMPLE_BUFFER_SIZE);
        return -1;
    }
    if (buffer == nullptr) {
        /* The queue's own refusal of a missing target, and its text. */
        int32_t r = ddq_read_internal(queue, buffer, 4, consume);
        dbg_printf("%s: First ddq_%s call failed %d\n", name, how, r);
        return r;
    }
    if (ddq_space_left(queue) == (int32_t)queue->size) {
        return 0;
    }
    /* The length word and the rest of the packet under one hold of the queue's lock: the reader
     * thread only appends, so nothing between the two copies could change what they take. */
    if (ddq_hold(queue) != 0) {
        dbg_printf("%s: First ddq_%s call failed %d\n", name, how, -30);
        return -30;
    }
    uint32_t held = ddq_held(queue);
    if (held < 4) {
        /* Fewer than 4 bytes cannot be a packet and the parser refuses them. */
        ddq_copy_held(queue, buffer, held, consume);
        if (ddq_release(queue) != 0) {
            dbg_printf("%s: First ddq_%s call failed %d\n", name, how, -30);
            return -30;
        }
        return (int32_t)held;
    }
    ddq_copy_held(queue, buffer, 4, consume);
    /* 64 bits: a word count from lost framing must not wrap into a small length. */
    uint64_t length = 4ull * diag_packet_words(buffer);
    if (length == 0 || length > size) {
        if (length == 0) {
            dbg_printf("%s: sample length of 0 words\n", name);
        } else {
            dbg_printf("%s: sample buffer is smaller than sample_length, %u vs %u\n", name, size, (uint32_t)length);
        }
        if (consume) {
            /* The rest of this packet cannot be told from the next one: start afresh. */
            ddq_clear_held(queue);
        }
        ddq_release(queue);
        return -1;
    }
    /* A consuming read has taken the length word out already; a peek copies from the start. */
    uint32_t want = consume ? (uint32_t)length - 4 : (uint32_t)length;
    uint32_t left = consume ? held - 4 : held;
    uint32_t n = want < left ? want : left;
    ddq_copy_held(queue, consume ? buffer + 4 : buffer, n, consume);
    if (ddq_release(queue) != 0) {
        dbg_printf("%s: Second ddq_%s call failed %d\n", name, how, -30);
        return -30;
    }
    return consume ? 4 + (int32_t)n : (int32_t)n;
}

int32_t diag_read_sample(DiagData *queue, uint8_t *buffer, uint32_t size)
{
    return diag_get_sample(queue, buffer, size, 1);
}

int32_t diag_peek_sample(DiagData *queue, uint8_t *buffer, uint32_t size)
{
    return diag_get_sample(queue, buffer, size, 0);
}

int32_t diag_decode_packet(DigitalSamples *decoded, const uint8_t *packet, int32_t length)
{
    if (length == 0) {
        return canERR_NO_MESSAGE;
    }
    PacketStatus status = analyzer_packet_parse(decoded, packet, length);
    if (status != PACKET_OK) {
        return status == PACKET_UNKNOWN_HEADER_TYPE ? canERR_NOT_SUPPORTED : canERR_INTERNAL_ERROR;
    }
    return canOK;
}

int32_t sxifDiagReadSampleRaw(HANDLE device, uint8_t *buffer, uint32_t size, uint32_t *length)
{
    static const char name[] = "sxifDiagReadSampleRaw";
    if (device != attachedHandle) {
        dbg_printf("%s: No such handle!\n", name);
        return -10;
    }
    if (buffer == nullptr || length == nullptr) {
        return -1;
    }
    if (diagData == nullptr) {
        dbg_printf("%s: DiagData can't be null!\n", name);
        return -30;
    }
    int32_t r = diag_read_sample(diagData, buffer, size);
    if (r < 0) {
        return r;
    }
    *length = (uint32_t)r;
    return 0;
}

int32_t sxifDiagReadSample(HANDLE device, DiagSample *sample, uint8_t consume)
{
    static const char name[] = "sxifDiagReadSample";
    int32_t r = diag_attach_check(device, name);
    if (r != 0) {
        return r;
    }
    if (sample == nullptr) {
        return -1;
    }
    uint8_t *packet = diagBuffers->packet;
    r = consume ? diag_read_sample(diagData, packet, SAMPLE_BUFFER_SIZE)
                : diag_peek_sample(diagData, packet, SAMPLE_BUFFER_SIZE);
    if (r < 0) {
        dbg_printf("%s: diag_%s_sample failed %d\n", name, consume ? "read" : "peek", r);
        return r;
    }
    DigitalSamples *decoded = &diagBuffers->decoded;
    r = diag_decode_packet(decoded, packet, r);
    if (r != canOK) {
        return r;
    }
    sample->seq = decoded->seq;
    sample->one = 1;
    sample->timestamp = ((uint64_t)decoded->timestamp_high << 32) | decoded->timestamp_low;
    if (decoded->done && !decoded->error) {
        sample->id = decoded->id;
        sample->dlc = decoded->dlc;
        memcpy(sample->data, decoded->data, sizeof(sample->data));
        uint32_t flags = 0;
        if (decoded->rtr)
            flags |= canMSG_REMOTE;
        flags |= decoded->ide ? canMSG_EXT : canMSG_STD;
        if (decoded->fdf)
            flags |= canMSG_FD;
        if (decoded->brs)
            flags |= canMSG_FD_FLAG;
        if (decoded->esi)
            flags |= canMSG_RX_FLAG_02;
        sample->flags |= flags;
    } else if (decoded->error) {
        sample->flags |= canMSG_ERROR_FRAME;
    }
    sample->start = (int64_t)(int32_t)decoded->levels[0].start;
    sample->level = level_value(&decoded->levels[0]);
    uint32_t runs = decoded->edge_count ? decoded->edge_count + 1 : 0;
    if (runs > diagSAMPLE_MAX_RUNS)
        runs = diagSAMPLE_MAX_RUNS;
    sample->runCount = runs;
    for (uint32_t i = 0; i < runs; i++) {
        sample->runLength[i] = decoded->levels[i].nsamples;
    }
    sample->sampleRate = decoded->clock_mhz * decoded->samples_per_word;
    return 0;
}

uint32_t diagWaiters = 0;
uint32_t diagWaitCancel = 0;

/* The reads under the analyzer lock (os_analyzer_lock), the wait without it: a stop on another
 * thread wakes the wait and lets it leave before the event goes. The reader sets the event just
 * after it queued a transfer, so a set can come late, for a transfer already read: a wake that
 * finds the queue empty waits again for the time left, else the wait would end early with -2. */
int32_t sxifDiagReadSampleWait(HANDLE device, DiagSample *sample, int32_t timeoutMs)
{
    DWORD start = timeGetTime();
    for (;;) {
        os_analyzer_lock();
        int32_t r = sxifDiagReadSample(device, sample, 1);
        if (r != canERR_NO_MESSAGE) {
            os_analyzer_unlock();
            return r;
        }
        diag_thread_ctx *ctx = threadCtx;
        if (ctx == nullptr || ctx->event == 0 || os_event_reset(&ctx->event) != 0) {
            os_analyzer_unlock();
            dbg_printf("ERROR: failed to reset event\n");
            return -30;
        }
        /* Data that came between the read and the reset set the event before the reset cleared
         * it: waiting for the next transfer would miss it. */
        bool wait = !os_atomic_load(&diagWaitCancel) && ddq_space_left(diagData) == (int32_t)diagData->size;
        if (wait) {
            os_atomic_add(&diagWaiters, 1);
        }
        os_analyzer_unlock();
        int32_t w = 1;
        bool cancelled = false;
        int32_t left = timeoutMs;
        if (wait) {
            if (timeoutMs >= 0) {
                uint32_t elapsed = (uint32_t)(timeGetTime() - start);
                left = elapsed >= (uint32_t)timeoutMs ? 0 : timeoutMs - (int32_t)elapsed;
            }
            w = os_event_timedwait(&ctx->event, left);
            /* Read before leaving: the stop clears the flag only once no waiter is left. */
            cancelled = os_atomic_load(&diagWaitCancel) != 0;
            os_atomic_add(&diagWaiters, (uint32_t)-1);
            if (w < 0) {
                dbg_printf("ERROR: failed when waiting for event\n");
                return -30;
            }
        }
        os_analyzer_lock();
        r = sxifDiagReadSample(device, sample, 1);
        os_analyzer_unlock();
        bool timeLeft = timeoutMs < 0 || (uint32_t)(timeGetTime() - start) < (uint32_t)timeoutMs;
        if (r != canERR_NO_MESSAGE || !wait || w != 0 || cancelled || !timeLeft) {
            return r;
        }
    }
}
