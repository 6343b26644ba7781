// The bitrate estimate computed the straightforward way, as its definition reads: the whole
// histogram folded, every period scored term by term in increasing bin order, the best period and
// its share picked in one scan. The library's estimate must give the same bits.
#pragma once

#include <stdint.h>

#include "sxlinkw2.h"

void straightforward_fold(uint32_t* folded, const uint32_t* bins, int32_t samples_per_word);

// score[0..hi): 0.0 below lo, and for each period the terms of the nonzero bins in [lo, n) whose
// comb fits, added in increasing bin order.
void straightforward_spectrum(double* score, const uint32_t* folded, int32_t n, int32_t lo, int32_t hi);

// The estimate over the 81,920 bins folded at this width.
DiagBitrateResult straightforward_estimate(const uint32_t* bins, int32_t samples_per_word);

// Histograms (8 samples per word) on which the estimate turns on the last bit of a term: two combs
// of five heavy bins, each the only term of its period whose comb fits, the counts of one those of
// the other in reverse order. The two terms are equal in exact arithmetic and may round apart in
// double precision, so the best period depends on every rounding of both.
void mirrored_combs(uint32_t* bins, uint32_t seed);
