// Harmonic-product spectrum over a histogram of run lengths: the score of a period p is large
// when runs of i, i + p, i + 2p, i + 3p and i + 4p are all frequent.
#pragma once

#include <stdint.h>

// The period range [lo, hi) of the next spectrum; process-wide, rewritten before each spectrum.
struct HpsRange {
    int32_t lo;
    int32_t hi;
};
extern HpsRange hps_range;

int32_t hps_set_range(int32_t lo, int32_t hi);

// Fills score[0..hi) from the first n bins of the histogram: 0.0 below lo, and for each period p
// in [lo, hi) the sum over the bins i >= lo with h[i] != 0 and i + 4p < n, in increasing order,
// of h[i] x h[i+p]^4 x h[i+2p]^6 x h[i+3p]^4 x h[i+4p] in double precision, a bin of 0 in the
// comb counting as 1. score must hold hi entries.
void hps_compute(double* score, const uint32_t* histogram, int32_t n);
