// Histogram of level-run lengths that the bitrate estimate accumulates under an autobaud program.
#pragma once

#include <stdint.h>

enum { AUTOBAUD_HISTOGRAM_BINS = 81920 };

// bins[L] counts the level runs of exactly L samples added since the histogram was last cleared.
struct AutobaudHistogram {
    uint32_t bins[AUTOBAUD_HISTOGRAM_BINS];
};
