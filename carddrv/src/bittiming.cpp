// Bit-timing checks against the controller's limits.
#include "bittiming.h"

namespace carddrv {

namespace {

bool segmentsFit(const BitTimingConst &c, uint32_t tseg1, uint32_t tseg2, uint32_t sjw)
{
    return tseg1 >= c.tseg1Min && tseg1 <= c.tseg1Max && tseg2 >= c.tseg2Min && tseg2 <= c.tseg2Max && sjw >= 1 &&
           sjw <= c.sjwMax && sjw <= tseg2;
}

// The prescaler nearest to the bitrate for this many quanta, if within tolerance.
bool prescalerFor(const BitTimingConst &c, uint32_t bitrate, uint32_t quanta, uint32_t *brp)
{
    if (bitrate == 0 || bitrate > c.bitrateMax)
        return false;
    uint64_t perBit = uint64_t(bitrate) * quanta;
    uint64_t p = (uint64_t(kControllerClockHz) + perBit / 2) / perBit;
    if (p < c.brpMin || p > c.brpMax)
        return false;
    uint64_t actual = kControllerClockHz / (p * quanta);
    uint64_t diff = actual > bitrate ? actual - bitrate : bitrate - actual;
    if (diff * 1000 > uint64_t(bitrate) * kBitrateTolerancePermille)
        return false;
    *brp = uint32_t(p);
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
    // Prefer many quanta per bit (finer sample point) and an exact prescaler.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t quanta = 25; quanta >= 8; --quanta) {
            uint32_t tseg2 = (quanta * (100 - samplePointPercent) + 50) / 100;
            if (tseg2 < 1)
                tseg2 = 1;
            uint32_t tseg1 = quanta - 1 - tseg2;
            uint32_t sjw = tseg2 < 4 ? tseg2 : 4;
            uint32_t brp = 0;
            if (!segmentsFit(c, tseg1, tseg2, sjw) || !prescalerFor(c, bitrate, quanta, &brp))
                continue;
            if (pass == 0 && uint64_t(brp) * quanta * bitrate != kControllerClockHz)
                continue;
            *out = BitTiming{brp, 0, tseg1, tseg2, sjw, 1};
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
