#include "autobaud_bounds.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "hps.h"

namespace {

enum : int32_t {
    BINS = 8192,
    LO = 16, // periods [LO, HI), and start bins from LO: bins below never enter a term
    HI = 2048,
    MAX_HEAVY = AUTOBAUD_MAX_HEAVY,
    MAX_TERMS = AUTOBAUD_MAX_TERMS,
};
static_assert((int)HI == (int)AUTOBAUD_PERIODS, "one entry a period");

// Upward allowance on bounds formed with rounded operations, and on sums of up to 8,192 rounded
// additions: far above their relative error (below 2^-39), far below anything that decides.
constexpr double MARGIN = 1.0 + 0x1p-36;

inline int32_t lowest_bit(uint64_t bits)
{
    return __builtin_ctzll(bits);
}

// What is known of terms not formed: each at most `each`, all of one period together at most
// `mass`. From `lost` on, a sum is more than 2^53 times `each`: such a term, added to it, leaves it
// as it is (it is below half the gap to the next double).
struct Bound {
    double each;
    double mass;
    double lost;
};

Bound bound_of(double each, double mass)
{
    // each < 2^(e + 1) with e its exponent; every double from 2^(e + 54) on has a gap of 2^(e + 2)
    // at least.
    uint64_t bits;
    memcpy(&bits, &each, sizeof bits);
    const int32_t e = (int32_t)((bits >> 52) & 0x7FF) - 1023;
    double lost = INFINITY;
    if (e + 54 < 1024) {
        const uint64_t at = (uint64_t)(e + 54 + 1023) << 52;
        memcpy(&lost, &at, sizeof lost);
    }
    return Bound{each, mass, lost};
}

// An upper end of adding such terms, one after another, to s: s itself once they are lost in it,
// else their mass with every rounding allowed for.
inline double add_bounded(double s, const Bound& b)
{
    const double grown = (s + b.mass) * MARGIN;
    return s >= b.lost ? s : grown;
}

inline double power(double x, int k)
{
    double r = 1.0;
    for (int i = 0; i < k; ++i)
        r *= x;
    return r;
}

// Calls f(i) for every nonzero start bin i below `end`, increasing.
template <class F>
inline void for_each_start(const uint64_t* nonzero, int32_t end, F&& f)
{
    for (int32_t word = LO / 64; word * 64 < end; ++word) {
        uint64_t bits = nonzero[word];
        if (word == LO / 64)
            bits &= ~0ull << (LO % 64);
        for (; bits != 0; bits &= bits - 1) {
            const int32_t i = word * 64 + lowest_bit(bits);
            if (i >= end)
                return;
            f(i);
        }
    }
}

// The spectrum's sum for one period, exactly: every nonzero start bin whose comb fits, in order.
double exact_score(const uint32_t* h, const uint64_t* nonzero, int32_t p)
{
    double s = 0.0;
    for_each_start(nonzero, BINS - 4 * p, [&](int32_t i) { s += hps_term(h, i, p); });
    return s;
}

// Every period's score as an interval, from the terms formed exactly and the bound on the others.
struct Walk {
    AutobaudScratch* s; // periods with terms formed exactly and their intervals
    int32_t periods;
    double other_hi; // upper end of every other period's score (lower end 0)
};

// The walk with the `m` fullest start bins as the heavy ones. Every term whose comb meets two heavy
// bins or more is formed exactly, and so is every term whose comb meets one at its middle place
// (weighing 6 of the 16 in the exponents) unless that bin is light enough for the term to be lost
// in any sum that decides. Every other term meets one heavy bin at most, and light bins (nonzero,
// not heavy: at most `light` runs) or empty ones (1) elsewhere.
bool walk(const AutobaudFold& fold, int32_t m, bool fine, Walk* w)
{
    const uint32_t* h = fold.folded;
    const uint64_t* nonzero = fold.nonzero;
    AutobaudScratch* const s = w->s;
    int32_t heavy[MAX_HEAVY];
    uint32_t heavy_count[MAX_HEAVY];
    uint64_t is_heavy[BINS / 64];
    memset(is_heavy, 0, sizeof is_heavy);
    uint32_t light = fold.below_top;
    for (int32_t k = 0; k < fold.top_listed; ++k) {
        if (k < m)
            is_heavy[fold.top_bin[k] >> 6] |= 1ull << (fold.top_bin[k] & 63);
        else
            light = std::max(light, fold.top_count[k]);
    }
    // Heavy bins in increasing order, with their counts.
    int32_t order[MAX_HEAVY];
    for (int32_t k = 0; k < m; ++k)
        order[k] = k;
    std::sort(order, order + m, [&](int32_t a, int32_t b) { return fold.top_bin[a] < fold.top_bin[b]; });
    for (int32_t k = 0; k < m; ++k) {
        heavy[k] = fold.top_bin[order[k]];
        heavy_count[k] = fold.top_count[order[k]];
    }
    auto heavy_at = [&](int32_t bin) { return ((is_heavy[bin >> 6] >> (bin & 63)) & 1) != 0; };

    int32_t nterms = 0;
    double largest = 0.0; // of the terms formed: the best score is at least this
    auto form = [&](int32_t i, int32_t p) {
        if (nterms == MAX_TERMS)
            return false;
        const double t = hps_term(h, i, p);
        largest = std::max(largest, t);
        s->value[nterms] = t;
        s->order[nterms] = (uint64_t)((uint32_t)p << 13 | (uint32_t)i) << 32 | (uint32_t)nterms;
        ++nterms;
        return true;
    };

    // Two heavy bins a < b at the term's two lowest heavy places k1 < k1 + d: period (b - a) / d.
    for (int32_t a = 0; a < m; ++a) {
        for (int32_t b = a + 1; b < m; ++b) {
            const int32_t diff = heavy[b] - heavy[a];
            if (diff / 4 >= HI)
                break; // every period from here on is too long
            for (int32_t d = 1; d <= 4; ++d) {
                const int32_t p = diff / d;
                if (p * d != diff || p < LO || p >= HI)
                    continue;
                for (int32_t k1 = 0; k1 + d <= 4; ++k1) {
                    const int32_t i = heavy[a] - k1 * p;
                    if (i < LO || i + 4 * p >= BINS || h[i] == 0)
                        continue;
                    bool lowest = true;
                    for (int32_t k = 0; k < k1 + d && lowest; ++k)
                        lowest = k == k1 || !heavy_at(i + k * p);
                    if (lowest && !form(i, p))
                        return false;
                }
            }
        }
    }

    // Terms not formed, of one period, each at most `each` and together at most `mass`. Without
    // light bins a term's start bin is heavy and the other four places are empty. The bounds hold
    // for the terms as rounded (15 roundings at most) and for their own roundings, through MARGIN.
    Bound other;
    const double full = (double)fold.top_count[0];
    if (light == 0) {
        double sum1 = 0.0;
        for (int32_t k = 0; k < m; ++k)
            sum1 += (double)heavy_count[k];
        other = bound_of(full * MARGIN, sum1 * MARGIN);
    } else {
        // A term with one heavy bin b at its middle place (weighing 6 of the 16; start bin
        // i = b - 2p) is formed unless even its bound is lost: `fine`, in the best score's last
        // bit (2^-53) with one for every heavy bin (2^5) in every period (2^11) added up; else far
        // enough below it for a confidence that is not on the edge of a whole percent. At the
        // other places (weighing 1 or 4) it is bounded, as are terms without a heavy bin.
        const double l = (double)light;
        const double lost = largest * (fine ? 0x1p-80 : 0x1p-40);
        double each = power(full, 4) * power(l, 12);
        double mass = (double)fold.starts * power(l, 16);
        for (int32_t a = 0; a < m; ++a) {
            const int32_t b = heavy[a];
            const double c = (double)heavy_count[a];
            mass += 2.0 * c * power(l, 15) + 2.0 * power(c, 4) * power(l, 12);
            const double middle = power(c, 6) * power(l, 10);
            if (middle * MARGIN < lost) {
                each = std::max(each, middle);
                mass += middle;
                continue;
            }
            // Start bins i = b - 2p of b's parity, p in [LO, HI).
            const int32_t first = std::max((int32_t)LO, b - 2 * (HI - 1));
            const int32_t end = b - 2 * LO + 1;
            const uint64_t parity = (b & 1) ? 0xAAAAAAAAAAAAAAAAull : 0x5555555555555555ull;
            bool room = true;
            for (int32_t word = first / 64; word * 64 < end && room; ++word) {
                uint64_t bits = nonzero[word] & parity;
                if (word == first / 64)
                    bits &= ~0ull << (first % 64);
                for (; bits != 0 && room; bits &= bits - 1) {
                    const int32_t i = word * 64 + lowest_bit(bits);
                    if (i >= end)
                        break;
                    const int32_t p = (b - i) / 2;
                    if (i + 4 * p < BINS && !heavy_at(i) && !heavy_at(i + p) && !heavy_at(i + 3 * p) &&
                        !heavy_at(i + 4 * p))
                        room = form(i, p);
                }
            }
            if (!room)
                return false;
        }
        other = bound_of(each * MARGIN, mass * MARGIN);
    }
    std::sort(s->order, s->order + nterms);

    // Each period's sum over its terms in order, the others bounded in every gap between them.
    w->periods = 0;
    for (int32_t k = 0; k < nterms;) {
        const uint32_t key = (uint32_t)(s->order[k] >> 32);
        const int32_t p = (int32_t)(key >> 13);
        double lo = 0.0, hi = 0.0;
        for (; k < nterms && (int32_t)(s->order[k] >> 45) == p; ++k) {
            const uint32_t at = (uint32_t)s->order[k];
            const double t = s->value[at < (uint32_t)MAX_TERMS ? at : 0];
            hi = add_bounded(hi, other);
            lo += t;
            hi += t;
        }
        s->period[w->periods] = (uint16_t)p;
        s->lo[w->periods] = lo;
        s->hi[w->periods] = add_bounded(hi, other);
        ++w->periods;
    }
    w->other_hi = add_bounded(0.0, other);
    return true;
}

// The total as the spectrum adds it, period after period: its lower and upper end.
void total_of(const Walk& w, double* total_lo, double* total_hi)
{
    double lo = 0.0, hi = 0.0;
    int32_t next = LO; // first period not added yet
    const AutobaudScratch* s = w.s;
    const Bound each = bound_of(w.other_hi, 0.0);
    for (int32_t k = 0; k < w.periods; ++k) {
        hi = add_bounded(hi, Bound{each.each, (double)(s->period[k] - next) * w.other_hi * MARGIN, each.lost});
        lo += s->lo[k];
        hi += s->hi[k];
        next = s->period[k] + 1;
    }
    *total_hi = add_bounded(hi, Bound{each.each, (double)(HI - next) * w.other_hi * MARGIN, each.lost});
    *total_lo = lo;
}

enum { MAX_UNSETTLED = 8 };

// The period the scan of the whole spectrum keeps, if the intervals tell: the first of the highest
// scores above 1.0. -1 when they do not; the periods that might score as high are counted and the
// first MAX_UNSETTLED of them listed.
int32_t leader(const Walk& w, int32_t* unsettled, int32_t* nunsettled)
{
    const AutobaudScratch* s = w.s;
    *nunsettled = 0;
    int32_t lead = -1;
    for (int32_t k = 0; k < w.periods; ++k)
        if (lead < 0 || s->lo[k] > s->lo[lead])
            lead = k;
    if (lead < 0 || !(s->lo[lead] > 1.0))
        return -1;
    const double floor_score = s->lo[lead];
    if (w.periods < HI - LO && !(w.other_hi < floor_score))
        return -1; // a period without formed terms might score as high
    for (int32_t k = 0; k < w.periods; ++k) {
        if (k == lead)
            continue;
        // An earlier period must score less, a later one not more.
        const bool below = k < lead ? s->hi[k] < floor_score : s->hi[k] <= floor_score;
        if (!below) {
            if (*nunsettled < MAX_UNSETTLED)
                unsettled[*nunsettled] = k;
            ++*nunsettled;
        }
    }
    return lead;
}

int32_t confidence_of(double best_score, double total)
{
    return (int32_t)(best_score / total * 100.0);
}

bool settle(const AutobaudFold& fold, Walk& w, int32_t* best, int32_t* confidence)
{
    const uint32_t* folded = fold.folded;
    const uint64_t* nonzero = fold.nonzero;
    AutobaudScratch* s = w.s;
    int32_t unsettled[MAX_UNSETTLED];
    int32_t nunsettled = 0;
    int32_t lead = leader(w, unsettled, &nunsettled);
    if (lead >= 0 && nunsettled > 0 && nunsettled <= MAX_UNSETTLED) {
        // A few close scores: their exact values decide.
        for (int32_t k = 0; k < nunsettled; ++k) {
            const int32_t at = unsettled[k];
            s->lo[at] = s->hi[at] = exact_score(folded, nonzero, s->period[at]);
        }
        s->lo[lead] = s->hi[lead] = exact_score(folded, nonzero, s->period[lead]);
        lead = leader(w, unsettled, &nunsettled);
    }
    if (lead < 0 || nunsettled > 0)
        return false;

    double total_lo, total_hi;
    total_of(w, &total_lo, &total_hi);
    int32_t low = confidence_of(s->lo[lead], total_hi);
    int32_t high = confidence_of(s->hi[lead], total_lo);
    if (low != high && s->lo[lead] != s->hi[lead]) {
        // The best score exactly: the total may turn on its last bits.
        s->lo[lead] = s->hi[lead] = exact_score(folded, nonzero, s->period[lead]);
        total_of(w, &total_lo, &total_hi);
        low = confidence_of(s->lo[lead], total_hi);
        high = confidence_of(s->hi[lead], total_lo);
    }
    if (low != high)
        return false;
    *best = s->period[lead];
    *confidence = low;
    return true;
}

// The heavy sets to try, smallest first: the bins above the largest drop in counts, then above the
// next largest drop further down, then as many as are kept. Few bins cost little; more bins bound
// the others more tightly.
int32_t heavy_sizes(const AutobaudFold& fold, int32_t* sizes)
{
    const uint32_t* count = fold.top_count;
    const int32_t listed = fold.top_listed;
    const int32_t most = std::min(listed, (int32_t)MAX_HEAVY);
    int32_t n = 0;
    int32_t from = 1;
    for (int32_t pass = 0; pass < 2 && from < most; ++pass) {
        int32_t at = from + 1;
        for (int32_t k = at + 1; k < listed && k <= MAX_HEAVY; ++k)
            if ((uint64_t)count[k - 1] * count[at] > (uint64_t)count[at - 1] * count[k])
                at = k; // count[k-1] / count[k] is the larger drop
        if (at > most)
            break;
        sizes[n++] = at;
        from = at;
    }
    if (n == 0 || most > sizes[n - 1])
        sizes[n++] = most;
    return n;
}

} // namespace

bool autobaud_bounded_scores(const AutobaudFold* fold, AutobaudScratch* scratch, int32_t n, double* score_lo,
                             double* score_hi, double* total_lo, double* total_hi)
{
    if (fold->top_listed == 0)
        return false;
    int32_t sizes[3];
    const int32_t tries = heavy_sizes(*fold, sizes);
    Walk w;
    w.s = scratch;
    if (n < 0 || n / 2 >= tries || !walk(*fold, sizes[n / 2], n % 2 != 0, &w))
        return false;
    for (int32_t p = 0; p < HI; ++p) {
        score_lo[p] = 0.0;
        score_hi[p] = p < LO ? 0.0 : w.other_hi;
    }
    for (int32_t k = 0; k < w.periods; ++k) {
        score_lo[scratch->period[k]] = scratch->lo[k];
        score_hi[scratch->period[k]] = scratch->hi[k];
    }
    total_of(w, total_lo, total_hi);
    return true;
}

bool autobaud_bounded_pick(const AutobaudFold* fold, AutobaudScratch* scratch, int32_t* best, int32_t* confidence)
{
    if (fold->top_listed == 0)
        return false;
    int32_t sizes[3];
    const int32_t tries = heavy_sizes(*fold, sizes);
    // Each heavy set with the fewest terms formed first, then with more (unless already the
    // fewest were too many).
    for (int32_t t = 0; t < tries; ++t) {
        for (const bool fine : {false, true}) {
            Walk w;
            w.s = scratch;
            if (!walk(*fold, sizes[t], fine, &w))
                break;
            if (settle(*fold, w, best, confidence))
                return true;
        }
    }
    return false;
}
