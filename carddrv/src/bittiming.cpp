// Bit-timing checks against the controller's limits.
#include "bittiming.h"

#include <algorithm>

namespace carddrv {

namespace {

bool segmentsFit(const BitTimingConst &c, uint32_t tseg1, uint32_t tseg2, uint32_t sjw)
{
    return tseg1 >= c.tseg1Min && tseg1 <= c.tseg1Max && tseg2 >= c.tseg2Min && tseg2 <= c.tseg2Max && sjw >= 1 &&
           sjw <= c.sjwMax && sjw <= tseg2;
}

// The whole prescaler that gives the bitrate (truncated to bit/s) with this many quanta. The
// rate falls as the prescaler grows, so only the largest one not above the bitrate can match.
bool prescalerFor(const BitTimingConst &c, uint32_t bitrate, uint32_t quanta, uint32_t *brp)
{
    if (bitrate == 0 || bitrate > c.bitrateMax || quanta == 0)
        return false;
    uint64_t p = uint64_t(kControllerClockHz) / (uint64_t(bitrate) * quanta);
    if (p < c.brpMin || p > c.brpMax || kControllerClockHz / (p * quanta) != bitrate)
        return false;
    *brp = uint32_t(p);
    return true;
}

// Segments for this many quanta nearest the sample point; false when none is legal.
bool splitFor(const BitTimingConst &c, uint32_t quanta, uint32_t samplePointPercent, BitTiming *out)
{
    if (quanta < 1 + c.tseg1Min + c.tseg2Min)
        return false;
    uint32_t tseg2 = (quanta * (100 - samplePointPercent) + 50) / 100;
    tseg2 = std::max(tseg2, c.tseg2Min);
    tseg2 = std::min(tseg2, std::min(c.tseg2Max, quanta - 1 - c.tseg1Min));
    uint32_t tseg1 = quanta - 1 - tseg2;
    uint32_t sjw = std::min<uint32_t>(tseg2, 4);
    if (!segmentsFit(c, tseg1, tseg2, sjw))
        return false;
    *out = BitTiming{1, 0, tseg1, tseg2, sjw, 1};
    return true;
}

} // namespace

uint32_t timingBitrate(const BitTiming &t)
{
    uint64_t div = uint64_t(t.brp) * t.quanta();
    return div ? uint32_t(kControllerClockHz / div) : 0;
}

bool timingFromSegments(const BitTimingConst &c, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                        uint32_t samples, BitTiming *out)
{
    if (!segmentsFit(c, tseg1, tseg2, sjw) || (samples != 1 && samples != 3))
        return false;
    uint32_t brp = 0;
    if (!prescalerFor(c, bitrate, 1 + tseg1 + tseg2, &brp))
        return false;
    *out = BitTiming{brp, 0, tseg1, tseg2, sjw, samples};
    return true;
}

bool timingFromSamplePoint(const BitTimingConst &c, uint32_t bitrate, uint32_t samplePointPercent, BitTiming *out)
{
    if (samplePointPercent == 0 || samplePointPercent >= 100)
        return false;
    // 8 to 25 quanta place the sample point finely with the usual jump width; more quanta (down
    // to the fewest legal) only when none of those takes a whole prescaler.
    const uint32_t most = 1 + c.tseg1Max + c.tseg2Max;
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t from = pass == 0 ? 25 : most;
        uint32_t to = pass == 0 ? 8 : 1 + c.tseg1Min + c.tseg2Min;
        for (uint32_t quanta = from; quanta >= to; --quanta) {
            BitTiming t;
            uint32_t brp = 0;
            if ((pass == 1 && quanta >= 8 && quanta <= 25) || !prescalerFor(c, bitrate, quanta, &brp) ||
                !splitFor(c, quanta, samplePointPercent, &t))
                continue;
            t.brp = brp;
            *out = t;
            return true;
        }
    }
    return false;
}

bool timingFromQuanta(const BitTimingConst &c, const uint32_t w[6], BitTiming *out)
{
    uint32_t quanta = w[0], prop = w[1], phase1 = w[2], phase2 = w[3], sjw = w[4], brp = w[5];
    uint64_t sum = 1ull + prop + phase1 + phase2;
    if (sum != quanta || !segmentsFit(c, prop + phase1, phase2, sjw) || brp < c.brpMin || brp > c.brpMax)
        return false;
    BitTiming t{brp, prop, phase1, phase2, sjw, 1};
    uint32_t rate = timingBitrate(t);
    if (rate == 0 || rate > c.bitrateMax)
        return false;
    *out = t;
    return true;
}

void quantaFromTiming(const BitTiming &t, uint32_t w[6])
{
    w[0] = t.quanta();
    w[1] = t.prop;
    w[2] = t.phase1;
    w[3] = t.phase2;
    w[4] = t.sjw;
    w[5] = t.brp;
}

} // namespace carddrv
