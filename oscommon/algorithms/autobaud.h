// Bitrate estimate from the level runs of autobaud packets: every run length goes into the
// histogram, the histogram is folded into cycles of the 80 MHz analyzer clock, and the bit period
// from 16 to 2047 cycles with the best harmonic-product score gives the bitrate.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "autobaud_histogram.h"
#include "digital_samples.h"
#include "sxlinkw2.h"

static_assert(offsetof(DiagBitrateResult, bitrate) == 0, "bitrate result layout");
static_assert(offsetof(DiagBitrateResult, confidence) == 8, "bitrate result layout");
static_assert(offsetof(DiagBitrateResult, secondBitrate) == 16, "bitrate result layout");
static_assert(offsetof(DiagBitrateResult, secondConfidence) == 24, "bitrate result layout");

enum {
    AUTOBAUD_MIN_PERIOD = 16, // bit periods in clock cycles: [16, 2048)
    AUTOBAUD_PERIOD_END = 2048,
};
#define AUTOBAUD_CLOCK_KHZ 80000.0

// Adds one decoded packet to the histogram and writes the estimate over the whole histogram.
void autobaud_estimate(DigitalSamples* packet, AutobaudHistogram* histogram, DiagBitrateResult* result);

// Writes the estimate over the whole histogram, folded at the packets' samples per word; the
// estimate of autobaud_estimate after the packet of that width that was added last. The result is
// that of the whole spectrum, bit for bit; most estimates settle it from the few terms that
// dominate (autobaud_bounds.h) instead of computing every score. Derives the histogram's folds
// when they are not kept yet.
void autobaud_histogram_estimate(AutobaudHistogram* histogram, int32_t samples_per_word, DiagBitrateResult* result);

// Counts every level run 0..edge_count of the packet in bins[nsamples], and in the folds while
// they are kept; runs of 81,920 samples or more are not counted. Returns 0.
int32_t autobaud_histogram_add(AutobaudHistogram* histogram, const DigitalSamples* packet);

// folded[k] = bins[k*s] + ... + bins[k*s + s - 1] for the 8,192 folded bins; bins past the end
// of the histogram count as empty.
void autobaud_histogram_fold(uint32_t* folded, const AutobaudHistogram* histogram, int32_t samples_per_word);

// The spectrum of the folded bins over the periods [16, 2048): score holds 2,048 entries.
void autobaud_best_period(const uint32_t* folded, double* score);
