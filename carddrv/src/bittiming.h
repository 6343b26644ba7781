// The simulated CAN controller's bit-timing limits and the checks the driver applies before it
// takes bus parameters.
#ifndef CARDDRV_BITTIMING_H
#define CARDDRV_BITTIMING_H

#include "model.h"

namespace carddrv {

// One phase's limits, in the manner of Linux's can_bittiming_const. A bit is 1 + tseg1 + tseg2
// time quanta (the sync segment is one quantum); a quantum is brp controller clock periods.
struct BitTimingConst {
    uint32_t tseg1Min, tseg1Max; // prop + phase 1, in quanta
    uint32_t tseg2Min, tseg2Max; // phase 2, in quanta
    uint32_t sjwMax;             // in quanta; at most tseg2 as well
    uint32_t brpMin, brpMax;     // prescaler, in clock periods per quantum
    uint32_t bitrateMax;         // bit/s: classic CAN stops at 1 Mbit/s, the data phase at 8
};

// 80 MHz divides evenly into every usual bitrate from 5 kbit/s to 8 Mbit/s.
constexpr uint32_t kControllerClockHz = 80000000u;
constexpr BitTimingConst kNominalConst = {1, 256, 1, 128, 128, 1, 1024, 1000000u};
constexpr BitTimingConst kDataConst = {1, 32, 1, 16, 16, 1, 32, 8000000u};

// Bitrate the timing gives, truncated to whole bit/s. A requested bitrate is taken when a whole
// prescaler gives exactly it, so truncated (for example 8 MHz-based) rates are taken as well.
uint32_t timingBitrate(const BitTiming &t);
// Timing for bitrate with tseg1/tseg2/sjw/samples, or false when the controller cannot do it.
bool timingFromSegments(const BitTimingConst &c, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                        uint32_t samples, BitTiming *out);
// Timing for bitrate with its sample point in percent, the driver choosing the segments: 8 to 25
// quanta if a whole prescaler fits one of them, else any legal number of quanta.
bool timingFromSamplePoint(const BitTimingConst &c, uint32_t bitrate, uint32_t samplePointPercent, BitTiming *out);
// Timing from the time-quanta words: total quanta, prop, phase 1, phase 2, sjw, prescaler.
bool timingFromQuanta(const BitTimingConst &c, const uint32_t words[6], BitTiming *out);
void quantaFromTiming(const BitTiming &t, uint32_t words[6]);

} // namespace carddrv

#endif
