#include "hps.h"

HpsRange hps_range = {0, 0};

int32_t hps_set_range(int32_t lo, int32_t hi)
{
    hps_range.lo = lo;
    hps_range.hi = hi;
    return 0;
}

namespace {

enum { MAX_FAST_BINS = 8192 };

// Per bin of the histogram being scored: the bin as a comb factor (0 counts as 1) and its fourth
// and sixth powers, formed once instead of once per term. Process-wide and not locked, like the
// range: one spectrum is computed at a time.
struct CombPowers {
    double one[MAX_FAST_BINS];
    double four[MAX_FAST_BINS];
    double six[MAX_FAST_BINS];
    int32_t listed[MAX_FAST_BINS]; // nonzero start bins, in increasing order
};
CombPowers comb;

inline double comb_term(double a0, int32_t i, int32_t p)
{
    return a0 * comb.four[i + p] * comb.six[i + 2 * p] * comb.four[i + 3 * p] * comb.one[i + 4 * p];
}

// Periods [lo, hi) over the listed bins. Four periods at a time, each summing its own terms in
// increasing bin order: the sums are those of one period after the other, without waiting on one
// chain of additions.
void spectrum_listed(double* score, int32_t count, int32_t n, int32_t lo, int32_t hi)
{
    const int32_t* listed = comb.listed;
    int32_t p = lo;
    for (; p + 3 < hi; p += 4) {
        const int64_t limit0 = (int64_t)n - 4 * (int64_t)p; // i + 4p < n
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int32_t k = 0;
        for (; k < count && listed[k] < limit0 - 12; ++k) {
            const int32_t i = listed[k];
            const double a0 = comb.one[i];
            s0 += comb_term(a0, i, p);
            s1 += comb_term(a0, i, p + 1);
            s2 += comb_term(a0, i, p + 2);
            s3 += comb_term(a0, i, p + 3);
        }
        for (; k < count && listed[k] < limit0 - 8; ++k) {
            const int32_t i = listed[k];
            const double a0 = comb.one[i];
            s0 += comb_term(a0, i, p);
            s1 += comb_term(a0, i, p + 1);
            s2 += comb_term(a0, i, p + 2);
        }
        for (; k < count && listed[k] < limit0 - 4; ++k) {
            const int32_t i = listed[k];
            const double a0 = comb.one[i];
            s0 += comb_term(a0, i, p);
            s1 += comb_term(a0, i, p + 1);
        }
        for (; k < count && listed[k] < limit0; ++k) {
            const int32_t i = listed[k];
            s0 += comb_term(comb.one[i], i, p);
        }
        score[p] = s0;
        score[p + 1] = s1;
        score[p + 2] = s2;
        score[p + 3] = s3;
    }
    for (; p < hi; ++p) {
        const int64_t limit = (int64_t)n - 4 * (int64_t)p;
        double s = 0.0;
        for (int32_t k = 0; k < count && listed[k] < limit; ++k)
            s += comb_term(comb.one[listed[k]], listed[k], p);
        score[p] = s;
    }
}

} // namespace

void hps_compute(double* score, const uint32_t* histogram, int32_t n)
{
    // Negative bounds would index before the arrays: the range starts at 0 at the least.
    const int32_t lo = hps_range.lo > 0 ? hps_range.lo : 0;
    const int32_t hi = hps_range.hi;
    for (int32_t p = 0; p < lo && p < hi; ++p)
        score[p] = 0.0;
    if (hi <= lo)
        return;

    if (n <= MAX_FAST_BINS) {
        // Only the nonzero start bins add to a score: list them once instead of testing every bin
        // for every period. A run histogram of a real bus has a few dozen.
        for (int32_t i = 0; i < n; ++i) {
            const double a = hps_comb_factor(histogram[i]);
            const double a_2 = a * a;
            comb.one[i] = a;
            comb.four[i] = a_2 * a_2;
            comb.six[i] = a_2 * a_2 * a_2;
        }
        int32_t count = 0;
        for (int32_t i = lo; i < n; ++i) {
            comb.listed[count] = i;
            count += histogram[i] != 0;
        }
        spectrum_listed(score, count, n, lo, hi);
        return;
    }
    for (int32_t p = lo; p < hi; ++p) {
        const int64_t limit = (int64_t)n - 4 * (int64_t)p;
        double s = 0.0;
        for (int32_t i = lo; i < limit; ++i) {
            if (histogram[i] != 0)
                s += hps_term(histogram, i, p);
        }
        score[p] = s;
    }
}
