/*
 * Turns the run lengths of decoded packets into a bitrate guess with a confidence. Counts pile up
 * in a histogram the caller owns, and each estimate recomputes its folded bins and scores from
 * that whole histogram, so adding a packet must come before estimating. No state is kept in this
 * code between calls.
 */
#include "autobaud.h"

#include <string.h>

#include "hps.h"

int32_t autobaud_histogram_add(AutobaudHistogram* histogram, const DigitalSamples* packet)
{
    const uint32_t max_runs = SAMPLES_MAX_LEVELS;
    // Comparing before adding 1 keeps the largest edge_count from wrapping to zero runs.
    const uint32_t runs = packet->edge_count < max_runs ? packet->edge_count + 1 : max_runs;
    for (uint32_t r = 0; r < runs; ++r) {
        // A length above INT32_MAX turns negative here and is dropped by the range test.
        const int32_t length = (int32_t)packet->levels[r].nsamples;
        if (length >= 0 && length < AUTOBAUD_HISTOGRAM_BINS)
            histogram->bins[length] += 1;
    }
    return 0;
}

namespace {

template <int S>
void fold_by(uint32_t* folded, const uint32_t* bins)
{
    for (int32_t k = 0; k < AUTOBAUD_FOLDED_BINS; ++k) {
        uint32_t sum = 0;
        for (int32_t j = 0; j < S; ++j)
            sum += bins[k * S + j];
        folded[k] = sum;
    }
}

} // namespace

void autobaud_histogram_fold(uint32_t* folded, const AutobaudHistogram* histogram, int32_t samples_per_word)
{
    // The two widths the packets have, without a bounds test per bin: 8,192 x 10 is the histogram.
    static_assert(AUTOBAUD_FOLDED_BINS * 10 == AUTOBAUD_HISTOGRAM_BINS, "the fold by 10 reads the whole histogram");
    // Folding by 8 reads bins 0 to 65,535, so longer runs add nothing; a run of 1,003 samples
    // lands in folded bin 125.
    if (samples_per_word == 8) {
        fold_by<8>(folded, histogram->bins);
        return;
    }
    if (samples_per_word == 10) {
        fold_by<10>(folded, histogram->bins);
        return;
    }
    // 64-bit indices keep k * s from overflowing for large widths. A zero or negative width leaves
    // the inner loop empty, so every folded bin becomes 0.
    const int64_t s = samples_per_word;
    for (int64_t k = 0; k < AUTOBAUD_FOLDED_BINS; ++k) {
        uint32_t sum = 0;
        for (int64_t j = k * s; j < k * s + s; ++j) {
            if (j >= 0 && j < AUTOBAUD_HISTOGRAM_BINS)
                sum += histogram->bins[j];
        }
        folded[k] = sum;
    }
}

void autobaud_best_period(const uint32_t* folded, double* score)
{
    // The range goes in first because hps_compute takes no period limits of its own.
    hps_set_range(AUTOBAUD_MIN_PERIOD, AUTOBAUD_PERIOD_END);
    hps_compute(score, folded, AUTOBAUD_FOLDED_BINS);
}

void autobaud_estimate(DigitalSamples* packet, AutobaudHistogram* histogram, DiagBitrateResult* result)
{
    autobaud_histogram_add(histogram, packet);
    autobaud_histogram_estimate(histogram, (int32_t)packet->samples_per_word, result);
}

void autobaud_histogram_estimate(const AutobaudHistogram* histogram, int32_t samples_per_word,
                                 DiagBitrateResult* result)
{
    // The two work arrays take 48 KiB of stack.
    uint32_t folded[AUTOBAUD_FOLDED_BINS];
    double score[AUTOBAUD_PERIOD_END];
    memset(folded, 0, sizeof folded);
    memset(score, 0, sizeof score);

    autobaud_histogram_fold(folded, histogram, samples_per_word);
    autobaud_best_period(folded, score);

    // A score must be above 1.0: a single run scores exactly 1.0 wherever its comb fits. Equal
    // scores keep the lower period.
    int32_t best = 0;
    double best_score = 0.0;
    double total = 0.0;
    for (int32_t p = 0; p < AUTOBAUD_PERIOD_END; ++p) {
        if (score[p] > 1.0 && score[p] > best_score) {
            best = p;
            best_score = score[p];
        }
        total += score[p];
    }

    double bitrate = 0.0;
    int32_t confidence = 0;
    // Period 0 means no score qualified, and skipping it avoids dividing by zero. A best period of
    // 160 cycles gives 80000 / 160 = 500 kbit/s; a best score of 6 in a total of 8 gives
    // confidence 75, with fractions cut off.
    if (best != 0) {
        bitrate = AUTOBAUD_CLOCK_KHZ / (double)best;
        confidence = (int32_t)(best_score / total * 100.0);
    }
    result->bitrate = bitrate;
    result->confidence = confidence;
    result->secondBitrate = 0.0;
    result->secondConfidence = 0;
}
