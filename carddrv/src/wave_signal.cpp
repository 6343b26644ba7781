// Bus levels of a laid-out frame at the analyzer's sample rate, as a transmitter with its own
// clock puts them on the bus.
#include <cmath>
#include <cstring>
#include <random>

#include "carddrv_wave.h"

namespace {

// Length of one bit in analyzer clock cycles, by its timing phase.
double bit_cycles(const WaveBit& b, const WaveConfig& c)
{
    const WaveBitTiming& n = c.nominal;
    const WaveBitTiming& d = c.data;
    switch (b.phase) {
    case WAVE_PHASE_DATA: return wave_bit_cycles(d);
    // The rate changes at the sample point, so a switching bit has its part before that in the old
    // timing and tseg2 in the new. With nominal 2/63/16 and data 1/29/10 (brp/tseg1/tseg2) this is
    // 128 + 10 = 138 cycles, and 30 + 32 = 62 on the way back.
    case WAVE_PHASE_TO_DATA: return n.brp * (1.0 + n.tseg1) + d.brp * double(d.tseg2);
    case WAVE_PHASE_TO_NOMINAL: return d.brp * (1.0 + d.tseg1) + n.brp * double(n.tseg2);
    default: return wave_bit_cycles(n);
    }
}

} // namespace

WaveSignal wave_render(const WaveLayout& layout, const WaveConfig& config)
{
    WaveSignal out;
    const uint32_t spw = config.samples_per_word == 10 ? 10 : 8;
    // Positive skew makes the frame's bits longer; the idle time before and after is not scaled.
    const double scale = spw * (1.0 + config.skew_ppm * 1e-6);
    const double first = double(config.idle_bits_before) * wave_bit_cycles(config.nominal) * spw +
                         config.sof_offset_samples;
    double t = first;
    out.bit_start.reserve(layout.bits.size() + 1);
    for (const WaveBit& b : layout.bits) {
        // t stays fractional and only the stored start is rounded up, so rounding errors do not
        // add up over the frame.
        out.bit_start.push_back(static_cast<uint32_t>(std::ceil(t)));
        t += bit_cycles(b, config) * scale;
    }
    const uint32_t end = static_cast<uint32_t>(std::ceil(t));
    // One entry past the last bit, so that each bit k ends at bit_start[k + 1].
    out.bit_start.push_back(end);
    uint32_t total = end + config.idle_bits_after * wave_bit_cycles(config.nominal) * spw;
    // Rounded up to whole sample words: 1601 becomes 1610 at ten samples a word.
    total = (total + spw - 1) / spw * spw;
    out.samples.assign(total, 1);
    for (size_t k = 0; k < layout.bits.size(); ++k) {
        const uint32_t from = out.bit_start[k], to = out.bit_start[k + 1];
        if (to > from)
            std::memset(out.samples.data() + from, layout.bits[k].level, to - from);
    }
    if (config.noise > 0.0) {
        // Seeded from the configuration, so a run can be repeated with the same flips.
        std::mt19937 rng(config.seed);
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        for (uint8_t& s : out.samples) {
            if (chance(rng) < config.noise)
                s ^= 1;
        }
    }
    return out;
}
