// The run-length histogram folded at one width (samples per word), kept in step with every run
// added, with what the estimate needs to know of its fullest bins.
#pragma once

#include <stdint.h>

enum {
    AUTOBAUD_HISTOGRAM_BINS = 81920,
    AUTOBAUD_FOLDED_BINS = 8192, // one folded bin per analyzer clock cycle
    AUTOBAUD_START_BIN = 16,     // the spectrum's terms start from this bin on, and its periods
    AUTOBAUD_MAX_HEAVY = 32,     // fullest start bins kept in order
};

// folded[k] is the sum of the width's bins k x width to k x width + width - 1, as u32 arithmetic
// sums them. All zero is the fold of an empty histogram.
struct AutobaudFold {
    uint32_t folded[AUTOBAUD_FOLDED_BINS];
    uint64_t nonzero[AUTOBAUD_FOLDED_BINS / 64]; // bit k of word k / 64: folded[k] != 0
    // The fullest start bins (AUTOBAUD_START_BIN on), by decreasing count.
    uint32_t top_count[AUTOBAUD_MAX_HEAVY + 1];
    int32_t top_bin[AUTOBAUD_MAX_HEAVY + 1];
    int32_t top_listed;
    uint32_t below_top;  // at least the count of every start bin not listed
    int32_t starts;      // nonzero start bins
    uint8_t top_slot[AUTOBAUD_FOLDED_BINS]; // 1 + a bin's place in the list, 0 when not listed
};

// Derives the rest of the fold anew from its folded counts.
void autobaud_fold_index(AutobaudFold* fold);

// One more run in folded bin k. False when its count wrapped to 0: the fold is then no longer
// kept and must be derived anew.
bool autobaud_fold_count(AutobaudFold* fold, uint32_t k);
