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

// One term of a period's score: h[i] x h[i+p]^4 x h[i+2p]^6 x h[i+3p]^4 x h[i+4p], a bin of 0 in
// the comb counting as 1, each power formed as (a.a)^2 or (a.a)^3 and the product taken from left
// to right. Every path that scores a period forms its terms so, and so gives the same double.
inline double hps_comb_factor(uint32_t a)
{
    return a == 0 ? 1.0 : (double)a;
}

inline double hps_term(const uint32_t* h, int32_t i, int32_t p)
{
    const double a1 = hps_comb_factor(h[i + p]);
    const double a2 = hps_comb_factor(h[i + 2 * p]);
    const double a3 = hps_comb_factor(h[i + 3 * p]);
    const double a4 = hps_comb_factor(h[i + 4 * p]);
    const double a1_2 = a1 * a1;
    const double a2_2 = a2 * a2;
    const double a3_2 = a3 * a3;
    return (double)h[i] * (a1_2 * a1_2) * (a2_2 * a2_2 * a2_2) * (a3_2 * a3_2) * a4;
}
