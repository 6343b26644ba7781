// The estimate's outcome settled without the whole spectrum, from the terms that dominate it.
//
// A score is a sum, in increasing bin order, of terms h[i] x a1^4 x a2^6 x a3^4 x a4 over a comb of
// five bins. On a bus a few run lengths hold most runs ("heavy" bins); a term whose comb meets two
// of them outweighs every term that meets at most one by many orders of magnitude. Those terms are
// found from the pairs of heavy bins and formed exactly as the spectrum forms them; every other
// term is bounded from above. Each score is then known to lie in an interval of doubles, and so is
// the total, by following the spectrum's own additions with the interval's ends: rounding to
// nearest is monotonic, so adding the lower and the upper end of each term gives the lower and the
// upper end of every sum, and a term below half the gap between a sum and the next double leaves
// the sum exactly as it is. Where the intervals decide the best period and the truncated confidence
// as the whole spectrum would, no other work is needed; where they do not, more terms are formed,
// then the scores that decide are computed exactly, and failing that the caller computes the whole
// spectrum. Few terms formed also means little of the fold read: an estimate made once a packet
// finds little of it in the cache.
#pragma once

#include <stdint.h>

#include "autobaud_fold.h"

enum {
    AUTOBAUD_MAX_TERMS = 2048, // terms formed exactly; more and the whole spectrum is the better way
    AUTOBAUD_PERIODS = 2048,   // score entries: periods below 16 score 0
};

// Working space of one estimate, kept with the histogram rather than on the caller's stack.
struct AutobaudScratch {
    // The whole spectrum, when the bounds cannot tell, and a fold at another width.
    double score[AUTOBAUD_PERIODS];
    uint32_t folded[AUTOBAUD_FOLDED_BINS];
    // The bounds' terms and intervals.
    uint64_t order[AUTOBAUD_MAX_TERMS]; // (period << 13 | start bin) << 32 | index into value
    double value[AUTOBAUD_MAX_TERMS];
    uint16_t period[AUTOBAUD_PERIODS]; // periods with terms formed, increasing
    double lo[AUTOBAUD_PERIODS];       // and their scores' lower
    double hi[AUTOBAUD_PERIODS];       // and upper ends
};

// From a fold and the spectrum's periods [16, 2048): true with the best period (0 when none
// qualifies) and the confidence that the whole spectrum gives, or false when the bounds cannot tell.
bool autobaud_bounded_pick(const AutobaudFold* fold, AutobaudScratch* scratch, int32_t* best, int32_t* confidence);

// The intervals of walk `n` of those the pick may make (0, 1, ...: each heavy set with the fewest
// terms formed, then with more), for tests: false when there is no such walk or it cannot be
// made; on true, the score of every period lies in [score_lo[p], score_hi[p]] and the total of all
// scores in [*total_lo, *total_hi].
bool autobaud_bounded_scores(const AutobaudFold* fold, AutobaudScratch* scratch, int32_t n, double* score_lo,
                             double* score_hi, double* total_lo, double* total_hi);
