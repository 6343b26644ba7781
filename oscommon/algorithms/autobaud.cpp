#include "autobaud.h"

#include <string.h>

#include "autobaud_bounds.h"
#include "hps.h"

static_assert(AUTOBAUD_FOLDED_BINS * 10 == AUTOBAUD_HISTOGRAM_BINS, "the fold by 10 reads the whole histogram");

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

// The best period and confidence over the whole spectrum of a fold.
void pick_from_spectrum(const uint32_t* folded, double* score, int32_t* best_period, int32_t* confidence)
{
    memset(score, 0, AUTOBAUD_PERIOD_END * sizeof *score);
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
    *best_period = best;
    *confidence = best != 0 ? (int32_t)(best_score / total * 100.0) : 0;
}

} // namespace

int32_t autobaud_histogram_add(AutobaudHistogram* histogram, const DigitalSamples* packet)
{
    const uint32_t max_runs = SAMPLES_MAX_LEVELS;
    const uint32_t runs = packet->edge_count < max_runs ? packet->edge_count + 1 : max_runs;
    for (uint32_t r = 0; r < runs; ++r) {
        const int32_t length = (int32_t)packet->levels[r].nsamples;
        if (length < 0 || length >= AUTOBAUD_HISTOGRAM_BINS)
            continue;
        histogram->bins[length] += 1;
        if (histogram->derived != 0) {
            // The fold by 8 reads bins 0 to 65,535 only. A folded bin that wraps leaves the folds
            // to be derived anew.
            const uint32_t l = (uint32_t)length;
            const bool kept = (l >= AUTOBAUD_FOLDED_BINS * 8 || autobaud_fold_count(&histogram->by8, l / 8)) &&
                              autobaud_fold_count(&histogram->by10, l / 10);
            if (!kept)
                histogram->derived = 0;
        }
    }
    return 0;
}

void autobaud_histogram_fold(uint32_t* folded, const AutobaudHistogram* histogram, int32_t samples_per_word)
{
    // The two widths the packets have, without a bounds test per bin: 8,192 x 10 is the histogram.
    if (samples_per_word == 8) {
        fold_by<8>(folded, histogram->bins);
        return;
    }
    if (samples_per_word == 10) {
        fold_by<10>(folded, histogram->bins);
        return;
    }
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

void autobaud_histogram_estimate(AutobaudHistogram* histogram, int32_t samples_per_word, DiagBitrateResult* result)
{
    int32_t best = 0;
    int32_t confidence = 0;
    if (samples_per_word == 8 || samples_per_word == 10) {
        if (histogram->derived == 0) {
            autobaud_histogram_fold(histogram->by8.folded, histogram, 8);
            autobaud_fold_index(&histogram->by8);
            autobaud_histogram_fold(histogram->by10.folded, histogram, 10);
            autobaud_fold_index(&histogram->by10);
            histogram->derived = 1;
        }
        const AutobaudFold* f = samples_per_word == 8 ? &histogram->by8 : &histogram->by10;
        // The spectrum's range as the whole spectrum leaves it, whichever way the pick goes.
        hps_set_range(AUTOBAUD_MIN_PERIOD, AUTOBAUD_PERIOD_END);
        if (!autobaud_bounded_pick(f, &histogram->scratch, &best, &confidence))
            pick_from_spectrum(f->folded, histogram->scratch.score, &best, &confidence);
    } else {
        AutobaudScratch* s = &histogram->scratch;
        autobaud_histogram_fold(s->folded, histogram, samples_per_word);
        pick_from_spectrum(s->folded, s->score, &best, &confidence);
    }
    result->bitrate = best != 0 ? AUTOBAUD_CLOCK_KHZ / (double)best : 0.0;
    result->confidence = confidence;
    result->secondBitrate = 0.0;
    result->secondConfidence = 0;
}
