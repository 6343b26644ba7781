// The test-facing control of the channels' analyzers (carddrv_analyzer.h).
#include "analyzer.h"

using namespace carddrv;

extern "C" int carddrv_analyzer_set(const char *base, uint32_t slot, uint32_t channel, uint32_t count, uint32_t type,
                                    uint32_t version)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || count > 255 || type > 255)
        return -1;
    ch->analyzer.count = count;
    ch->analyzer.type = type;
    ch->analyzer.version = version;
    return 0;
}

extern "C" int carddrv_channel_set_clock_ppm(const char *base, uint32_t slot, uint32_t channel, int32_t ppm)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    // Beyond 10 % no receiver would stay in step; the renderer would also stop being meaningful.
    if (!ch || ppm <= -100000 || ppm >= 100000)
        return -1;
    ch->analyzer.clockPpm = ppm;
    return 0;
}

extern "C" int carddrv_analyzer_state(const char *base, uint32_t slot, uint32_t channel, CarddrvAnalyzerState *out)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !out)
        return -1;
    const ChannelAnalyzer &a = ch->analyzer;
    std::memset(out, 0, sizeof *out);
    out->count = a.count;
    out->type = a.type;
    out->version = a.version;
    out->clockPpm = a.clockPpm;
    if (a.holder)
        std::snprintf(out->attachedBy, sizeof out->attachedBy, "%s", a.holder->name.c_str());
    out->attached = a.holder != nullptr;
    out->powered = a.powered;
    out->running = a.running;
    out->programKind = a.program.kind;
    out->downloads = a.downloads;
    if (a.program.kind == CARDDRV_PROGRAM_SAMPLE_TRIGGER) {
        out->nominal = {a.program.nominal.brp, a.program.nominal.tseg1, a.program.nominal.tseg2, a.program.nominal.sjw};
        out->data = {a.program.data.brp, a.program.data.tseg1, a.program.data.tseg2, a.program.data.sjw};
        out->nbsample = a.program.nbsample;
        out->nbsampleEnabled = a.program.limited;
    }
    out->samplesPerWord = analyzerSamplesPerWord(a.version);
    out->fifoCapacity = a.fifoCapacity;
    out->fifoBytes = uint32_t(a.fifoBytes);
    out->fifoPackets = uint32_t(a.fifo.size());
    out->framesCaptured = a.framesCaptured;
    out->framesLost = a.framesLost;
    out->packetsDelivered = a.packetsDelivered;
    out->dataRequests = a.dataRequests;
    out->lastRequestPackets = a.lastRequestPackets;
    return 0;
}

extern "C" int carddrv_analyzer_image(const char *base, uint32_t slot, uint32_t channel, void *image1024)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !image1024)
        return -1;
    std::memcpy(image1024, ch->analyzer.image, CARDDRV_ANALYZER_IMAGE_SIZE);
    return 0;
}

extern "C" int carddrv_analyzer_inject(const char *base, uint32_t slot, uint32_t channel, const void *packet,
                                       uint32_t len)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !packet || len == 0 || len > CARDDRV_ANALYZER_PACKET_MAX)
        return -1;
    const uint8_t *p = static_cast<const uint8_t *>(packet);
    std::vector<std::vector<uint8_t>> one(1, std::vector<uint8_t>(p, p + len));
    return analyzerQueue(ch->analyzer, one) ? 1 : 0;
}

extern "C" int carddrv_analyzer_set_fifo_capacity(const char *base, uint32_t slot, uint32_t channel, uint32_t bytes)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || bytes < CARDDRV_ANALYZER_PACKET_MAX)
        return -1;
    ch->analyzer.fifoCapacity = bytes;
    return 0;
}

extern "C" int carddrv_analyzer_hold_data(const char *base, uint32_t slot, uint32_t channel, int hold)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    analyzerHold(ch, hold != 0);
    return 0;
}

extern "C" int carddrv_analyzer_data_waiting(const char *base, uint32_t slot, uint32_t channel)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    return int(analyzerWaiting(ch));
}
