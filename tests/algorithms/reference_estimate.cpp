/*
 * Folds the histogram bins into one sum per word, scores each period from 16 to 2047 by combs of
 * five bins that far apart, then picks the best score and its share of the total in one scan. The
 * grouping of the floating-point products decides the last bits of the result. mirrored_combs
 * stands apart and only builds input bins.
 */
#include "reference_estimate.h"

#include <random>
#include <vector>

namespace {

constexpr int32_t kBins = 81920;
constexpr int32_t kFolded = 8192;
constexpr int32_t kLo = 16;
constexpr int32_t kHi = 2048;

// An empty comb bin counts as 1, so it leaves the product unchanged instead of wiping it out.
double factor(uint32_t a)
{
    return a == 0 ? 1.0 : static_cast<double>(a);
}

} // namespace

void straightforward_fold(uint32_t* folded, const uint32_t* bins, int32_t samples_per_word)
{
    const int64_t s = samples_per_word;
    for (int64_t k = 0; k < kFolded; ++k) {
        uint32_t sum = 0;
        // At 10 samples per word the words use all 81,920 bins; at 8 they end at bin 65,535 and
        // the rest is ignored.
        for (int64_t j = k * s; j < k * s + s; ++j)
            if (j >= 0 && j < kBins)
                sum += bins[j];
        folded[k] = sum;
    }
}

void straightforward_spectrum(double* score, const uint32_t* h, int32_t n, int32_t lo, int32_t hi)
{
    for (int32_t p = 0; p < lo && p < hi; ++p)
        score[p] = 0.0;
    // Only bins that hold runs start a term: list them once, in order.
    std::vector<int32_t> nonzero;
    for (int32_t i = lo > 0 ? lo : 0; i < n; ++i)
        if (h[i] != 0)
            nonzero.push_back(i);
    for (int32_t p = lo > 0 ? lo : 0; p < hi; ++p) {
        double s = 0.0;
        for (int32_t i : nonzero) {
            // The list ascends, so once one comb runs past n all later ones do; the test also
            // keeps the reads below in range.
            if (!(static_cast<int64_t>(i) + 4 * static_cast<int64_t>(p) < n))
                break;
            const double a0 = static_cast<double>(h[i]);
            const double a1 = factor(h[i + p]);
            const double a2 = factor(h[i + 2 * p]);
            const double a3 = factor(h[i + 3 * p]);
            const double a4 = factor(h[i + 4 * p]);
            s += a0 * ((a1 * a1) * (a1 * a1)) * ((a2 * a2) * (a2 * a2) * (a2 * a2)) * ((a3 * a3) * (a3 * a3)) * a4;
        }
        score[p] = s;
    }
}

DiagBitrateResult straightforward_estimate(const uint32_t* bins, int32_t samples_per_word)
{
    std::vector<uint32_t> folded(kFolded);
    std::vector<double> score(kHi);
    straightforward_fold(folded.data(), bins, samples_per_word);
    straightforward_spectrum(score.data(), folded.data(), kFolded, kLo, kHi);
    int32_t best = 0;
    double best_score = 0.0;
    double total = 0.0;
    for (int32_t p = 0; p < kHi; ++p) {
        // Strictly greater, so a tie keeps the smaller period. Scores of 1 or less cannot win but
        // still count in the total.
        if (score[p] > 1.0 && score[p] > best_score) {
            best = p;
            best_score = score[p];
        }
        total += score[p];
    }
    DiagBitrateResult r{};
    r.bitrate = best != 0 ? 80000.0 / static_cast<double>(best) : 0.0;
    r.confidence = best != 0 ? static_cast<int32_t>(best_score / total * 100.0) : 0;
    return r;
}

void mirrored_combs(uint32_t* bins, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int32_t b = 0; b < kBins; ++b)
        bins[b] = 0;
    uint32_t count[5];
    for (uint32_t& c : count)
        c = 1000 + rng() % 60000;
    // From start bin 8192 - 5p on a comb fits while the next one, from the comb's second bin, does not.
    const int32_t p1 = 1400 + static_cast<int32_t>(rng() % 100);
    const int32_t p2 = p1 + 1 + static_cast<int32_t>(rng() % 100);
    // With p1 = 1400 and offset 0 the comb is 1192, 2592, 3992, 5392, 6792; one starting at 2592
    // would need bin 8192, just past the end.
    const int32_t i1 = kFolded - 5 * p1 + static_cast<int32_t>(rng() % 50);
    const int32_t i2 = kFolded - 5 * p2 + static_cast<int32_t>(rng() % 50);
    for (int32_t k = 0; k < 5; ++k) {
        bins[(i1 + k * p1) * 8] = count[k];
        bins[(i2 + k * p2) * 8] = count[4 - k];
    }
}
