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
