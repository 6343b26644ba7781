#include "autobaud_fold.h"

#include <string.h>

namespace {

constexpr int32_t kListMax = AUTOBAUD_MAX_HEAVY + 1;

// The bin at list place `at` moves up while the one before holds fewer runs.
void move_up(AutobaudFold* f, int32_t at)
{
    const uint32_t c = f->top_count[at];
    const int32_t bin = f->top_bin[at];
    for (; at > 0 && f->top_count[at - 1] < c; --at) {
        f->top_count[at] = f->top_count[at - 1];
        f->top_bin[at] = f->top_bin[at - 1];
        f->top_slot[f->top_bin[at]] = (uint8_t)(at + 1);
    }
    f->top_count[at] = c;
    f->top_bin[at] = bin;
    f->top_slot[bin] = (uint8_t)(at + 1);
}

// Start bin k now holds c runs (more than before).
void note(AutobaudFold* f, int32_t k, uint32_t c)
{
    if (c == 1)
        ++f->starts;
    const int32_t slot = f->top_slot[k] - 1;
    if (slot >= 0) {
        f->top_count[slot] = c;
        move_up(f, slot);
        return;
    }
    if (f->top_listed == kListMax) {
        const int32_t last = kListMax - 1;
        if (c <= f->top_count[last]) {
            f->below_top = c > f->below_top ? c : f->below_top;
            return;
        }
        // The last one leaves the list.
        f->below_top = f->top_count[last] > f->below_top ? f->top_count[last] : f->below_top;
        f->top_slot[f->top_bin[last]] = 0;
        --f->top_listed;
    }
    const int32_t at = f->top_listed++;
    f->top_count[at] = c;
    f->top_bin[at] = k;
    move_up(f, at);
}

} // namespace

void autobaud_fold_index(AutobaudFold* f)
{
    memset(f->nonzero, 0, sizeof f->nonzero);
    memset(f->top_slot, 0, sizeof f->top_slot);
    f->top_listed = 0;
    f->below_top = 0;
    f->starts = 0;
    for (int32_t k = 0; k < AUTOBAUD_FOLDED_BINS; ++k) {
        const uint32_t c = f->folded[k];
        if (c == 0)
            continue;
        f->nonzero[k >> 6] |= 1ull << (k & 63);
        if (k >= AUTOBAUD_START_BIN) {
            note(f, k, c);
            if (c != 1) // note() counts a start bin as it reaches 1 run
                ++f->starts;
        }
    }
}

bool autobaud_fold_count(AutobaudFold* f, uint32_t k)
{
    const uint32_t c = ++f->folded[k];
    if (c == 0)
        return false;
    if (c == 1)
        f->nonzero[k >> 6] |= 1ull << (k & 63);
    if (k >= AUTOBAUD_START_BIN)
        note(f, (int32_t)k, c);
    return true;
}
