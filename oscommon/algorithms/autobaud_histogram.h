// Histogram of level-run lengths that the bitrate estimate accumulates under an autobaud program.
#pragma once

#include <stdint.h>

#include "autobaud_bounds.h"
#include "autobaud_fold.h"

// bins[L] counts the level runs of exactly L samples added since the histogram was last cleared.
//
// The estimate reads the folds of the two widths that packets have, which autobaud_histogram_add
// keeps in step with the bins, so that an estimate does not walk the whole histogram. All zero, as
// allocated or cleared, is a valid empty histogram: the next estimate then derives the folds from
// the bins once (so bins written directly into a cleared histogram count too). A caller that
// writes bins directly into a histogram already estimated clears `derived`.
struct AutobaudHistogram {
    uint32_t bins[AUTOBAUD_HISTOGRAM_BINS];
    uint32_t derived; // 1 while by8 and by10 follow the bins
    AutobaudFold by8;
    AutobaudFold by10;
    AutobaudScratch scratch; // rewritten by every estimate
};
