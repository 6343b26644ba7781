// Bitrate estimate: histogram, fold, spectrum and the estimate over the whole histogram.
#include "algo_test_util.h"

#include <random>

#include "autobaud.h"
#include "hps.h"

namespace {

// Explicit bits of a SAMPLES word whose samples all have the given level.
uint32_t level_bits(uint32_t level, uint32_t spw)
{
    if (spw == 8)
        return level ? 0xFF : 0x00;
    uint8_t samples[10];
    std::memset(samples, static_cast<int>(level), sizeof samples);
    bool exact = false;
    const uint32_t bits = wave_encode10(samples, &exact);
    EXPECT_TRUE(exact);
    return bits;
}

// Sample words for level runs of these lengths (whole cycles), alternating from level 1; the
// first run starts at decoder position 0.
std::vector<uint16_t> run_words(const std::vector<uint32_t>& runs, uint32_t spw)
{
    std::vector<uint16_t> w;
    uint32_t level = 1;
    w.push_back(S(0, level_bits(level, spw))); // sets the initial level only
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(0u, runs[i] % spw);
        uint32_t cycles = runs[i] / spw;
        if (i > 0) { // the change comes with the explicit samples of a word without repeats
            level ^= 1;
            w.push_back(S(0, level_bits(level, spw)));
            --cycles;
        }
        while (cycles > 0) {
            const uint32_t n = std::min<uint32_t>(cycles, 128);
            w.push_back(S(n - 1, level_bits(level, spw)));
            cycles -= n;
        }
    }
    return w;
}

std::unique_ptr<DigitalSamples> packet_of_runs(const std::vector<uint32_t>& runs, uint32_t spw = 8)
{
    auto r = new_record();
    EXPECT_EQ(PACKET_OK, parse(r.get(), packet_of(run_words(runs, spw), spw == 10 ? 6 : 1)));
    EXPECT_EQ(spw, r->samples_per_word);
    EXPECT_EQ(runs.size(), r->edge_count + 1);
    for (size_t i = 0; i < runs.size() && i <= r->edge_count; ++i)
        EXPECT_EQ(runs[i], r->levels[i].nsamples) << i;
    return r;
}

std::unique_ptr<AutobaudHistogram> new_histogram()
{
    std::unique_ptr<AutobaudHistogram> h(new AutobaudHistogram);
    std::memset(h.get(), 0, sizeof *h);
    return h;
}

DiagBitrateResult estimate(DigitalSamples* packet, AutobaudHistogram* h)
{
    DiagBitrateResult out;
    std::memset(&out, 0xA5, sizeof out);
    autobaud_estimate(packet, h, &out);
    EXPECT_EQ(0u, out.reserved == 0xA5A5A5A5u ? 0u : 1u) << "offset 12 is not written";
    EXPECT_EQ(0.0, out.secondBitrate);
    EXPECT_EQ(0, out.secondConfidence);
    return out;
}

// The spectrum as the estimate defines it, term by term over every bin.
void reference_spectrum(double* score, const uint32_t* h, int32_t n, int32_t lo, int32_t hi)
{
    for (int32_t p = 0; p < lo; ++p)
        score[p] = 0.0;
    for (int32_t p = lo; p < hi; ++p) {
        double s = 0.0;
        for (int32_t i = lo; i < n; ++i) {
            if (h[i] == 0 || !(i + 4 * p < n))
                continue;
            double a[5];
            for (int k = 0; k < 5; ++k)
                a[k] = h[i + k * p] == 0 && k > 0 ? 1.0 : static_cast<double>(h[i + k * p]);
            const double a1 = (a[1] * a[1]) * (a[1] * a[1]);
            const double a2 = (a[2] * a[2]) * (a[2] * a[2]) * (a[2] * a[2]);
            const double a3 = (a[3] * a[3]) * (a[3] * a[3]);
            s += a[0] * a1 * a2 * a3 * a[4];
        }
        score[p] = s;
    }
}

// Each run n times over, in order.
std::vector<uint32_t> times(int n, const std::vector<uint32_t>& runs)
{
    std::vector<uint32_t> out;
    for (uint32_t r : runs)
        out.insert(out.end(), n, r);
    return out;
}

std::vector<uint32_t> twice(const std::vector<uint32_t>& runs)
{
    return times(2, runs);
}

// A 500 kbit/s bus at 8 samples per word: 1 to 5 bits of 1,280 samples.
const std::vector<uint32_t> bus500 = {1280, 2560, 3840, 5120, 6400};

struct EstimateCase {
    const char* what;
    std::vector<uint32_t> runs;
    uint32_t spw;
    double kbits;
    int32_t confidence;
};

class EstimateTest : public testing::TestWithParam<EstimateCase> {};

TEST_P(EstimateTest, EstimateOfOnePacket)
{
    const EstimateCase& c = GetParam();
    auto packet = packet_of_runs(c.runs, c.spw);
    auto h = new_histogram();
    const DiagBitrateResult out = estimate(packet.get(), h.get());
    EXPECT_EQ(c.kbits, out.bitrate);
    EXPECT_EQ(c.confidence, out.confidence);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, EstimateTest,
    testing::Values(
        // 160 cycles per bit: score 100,386 of 122,844
        EstimateCase{"500k", twice(bus500), 8, 500.0, 81},
        // the same runs read as 10 samples per word: 128 cycles
        EstimateCase{"625k", twice(bus500), 10, 625.0, 81},
        // a single run scores 1.0 wherever its comb fits: nothing qualifies
        EstimateCase{"single", {1280}, 8, 0.0, 0},
        // two equal runs score 2.0 at every period that fits; the lowest, 16, wins
        EstimateCase{"two equal", {1280, 1280}, 8, 5000.0, 0},
        // six of each: 6^16 and its tail against the rest, 99.99 % reported as 99
        EstimateCase{"truncated", times(6, bus500), 8, 500.0, 99}),
    [](const testing::TestParamInfo<EstimateCase>& i) {
        std::string n = i.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(Autobaud, WorkedExampleScores)
{
    auto packet = packet_of_runs(twice(bus500));
    auto h = new_histogram();
    autobaud_histogram_add(h.get(), packet.get());
    std::vector<uint32_t> folded(AUTOBAUD_FOLDED_BINS, 0xDEAD);
    autobaud_histogram_fold(folded.data(), h.get(), 8);
    for (uint32_t k = 0; k < AUTOBAUD_FOLDED_BINS; ++k)
        EXPECT_EQ(k % 160 == 0 && k >= 160 && k <= 800 ? 2u : 0u, folded[k]) << k;
    std::vector<double> score(AUTOBAUD_PERIOD_END, -1.0);
    autobaud_best_period(folded.data(), score.data());
    EXPECT_EQ(16, hps_range.lo);
    EXPECT_EQ(2048, hps_range.hi);
    EXPECT_EQ(100386.0, score[160]);
    double total = 0.0;
    for (double s : score)
        total += s;
    EXPECT_EQ(122844.0, total);
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(0.0, score[p]);
}

TEST(Autobaud, TruncatedConfidenceIsAboveNinetyNinePointNine)
{
    auto packet = packet_of_runs(times(6, bus500));
    auto h = new_histogram();
    autobaud_histogram_add(h.get(), packet.get());
    std::vector<uint32_t> folded(AUTOBAUD_FOLDED_BINS);
    autobaud_histogram_fold(folded.data(), h.get(), 8);
    std::vector<double> score(AUTOBAUD_PERIOD_END);
    autobaud_best_period(folded.data(), score.data());
    EXPECT_EQ(3291657696870.0, score[160]); // 6^16 + 6^15 + 6^11 + 6^5 + 6
    double total = 0.0;
    for (double s : score)
        total += s;
    EXPECT_GT(score[160] / total, 0.9998);
    EXPECT_LT(score[160] / total, 1.0);
}

TEST(Autobaud, HistogramCountsRunsBelowItsSize)
{
    // Runs up to the last bin count; 81,920 samples and more do not. With 10 samples per word the
    // fold reads the histogram up to its last bin.
    auto packet = packet_of_runs({81910, 81920, 10, 819200}, 10);
    auto h = new_histogram();
    EXPECT_EQ(0, autobaud_histogram_add(h.get(), packet.get()));
    uint64_t total = 0;
    for (uint32_t b : h->bins)
        total += b;
    EXPECT_EQ(2u, total);
    EXPECT_EQ(1u, h->bins[81910]);
    EXPECT_EQ(1u, h->bins[10]);
    h->bins[81919] = 5;
    std::vector<uint32_t> folded(AUTOBAUD_FOLDED_BINS);
    autobaud_histogram_fold(folded.data(), h.get(), 10);
    EXPECT_EQ(6u, folded[8191]);
    EXPECT_EQ(1u, folded[1]);
    autobaud_histogram_fold(folded.data(), h.get(), 8); // reads bins 0..65535 only
    EXPECT_EQ(0u, folded[8191]);
    EXPECT_EQ(1u, folded[1]);
}

TEST(Autobaud, PacketWithoutSamplesAddsOneEmptyRun)
{
    auto packet = new_record();
    ASSERT_EQ(PACKET_OK, parse(packet.get(), packet_of({})));
    auto h = new_histogram();
    const DiagBitrateResult out = estimate(packet.get(), h.get());
    EXPECT_EQ(1u, h->bins[0]);
    EXPECT_EQ(0.0, out.bitrate);
    EXPECT_EQ(0, out.confidence);
}

TEST(Autobaud, HistogramCarriesOverFromPacketToPacket)
{
    // One run of each length per packet: alone a packet has no comb with two runs in each bin.
    auto h = new_histogram();
    auto first = packet_of_runs(bus500);
    auto second = packet_of_runs(bus500);
    const DiagBitrateResult one = estimate(first.get(), h.get());
    const DiagBitrateResult two = estimate(second.get(), h.get());
    EXPECT_EQ(2u, h->bins[1280]);
    EXPECT_EQ(500.0, two.bitrate);
    EXPECT_EQ(81, two.confidence);
    // Counts of 1 make every term 1: each period scores the runs its comb fits, and the lowest of
    // the equal best scores, 16, stands.
    EXPECT_EQ(5000.0, one.bitrate);
}

TEST(Autobaud, FoldUsesTheLatestPacketsSamplesPerWord)
{
    // Runs of an 8-sample packet, then one 10-sample run: the whole histogram is folded by 10,
    // so the 500 kbit/s runs are read as 128 cycles.
    auto h = new_histogram();
    auto eight = packet_of_runs(twice(bus500), 8);
    EXPECT_EQ(500.0, estimate(eight.get(), h.get()).bitrate);
    auto ten = packet_of_runs({10}, 10);
    EXPECT_EQ(625.0, estimate(ten.get(), h.get()).bitrate);
}

// The spectrum lists only the nonzero bins: the same scores, bit for bit, as the term-by-term
// definition, for sparse and dense histograms and large counts whose sums round.
TEST(Autobaud, SpectrumEqualsItsDefinition)
{
    std::mt19937 rng(7);
    struct Shape {
        double fill;
        uint32_t max_count;
    };
    for (const Shape& shape : {Shape{0.002, 5}, Shape{0.05, 1000}, Shape{0.5, 70000}, Shape{1.0, 3}}) {
        std::vector<uint32_t> h(AUTOBAUD_FOLDED_BINS, 0);
        std::uniform_real_distribution<double> chance(0, 1);
        std::uniform_int_distribution<uint32_t> count(1, shape.max_count);
        for (uint32_t& b : h)
            if (chance(rng) < shape.fill)
                b = count(rng);
        std::vector<double> want(AUTOBAUD_PERIOD_END), got(AUTOBAUD_PERIOD_END);
        reference_spectrum(want.data(), h.data(), AUTOBAUD_FOLDED_BINS, 16, 2048);
        autobaud_best_period(h.data(), got.data());
        for (int p = 0; p < AUTOBAUD_PERIOD_END; ++p)
            ASSERT_EQ(want[p], got[p]) << "fill " << shape.fill << " period " << p;
    }
    // Other ranges and lengths, the one above the listed size included.
    std::vector<uint32_t> h(9000);
    for (uint32_t& b : h)
        b = rng() % 3;
    for (const auto& range : {std::pair<int32_t, int32_t>{1, 100}, {0, 30}, {40, 40}, {16, 2048}}) {
        for (int32_t n : {100, 8192, 9000}) {
            std::vector<double> want(range.second + 1, -1.0), got(range.second + 1, -1.0);
            reference_spectrum(want.data(), h.data(), n, range.first, range.second);
            EXPECT_EQ(0, hps_set_range(range.first, range.second));
            hps_compute(got.data(), h.data(), n);
            EXPECT_EQ(want, got) << range.first << ".." << range.second << " n " << n;
        }
    }
}

} // namespace
