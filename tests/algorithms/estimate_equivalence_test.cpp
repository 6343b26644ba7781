// The bitrate estimate against the straightforward computation, bit for bit: histograms of random,
// full and tiny shapes, and the packets of real bus traffic added one by one, clean, noisy and
// skewed, at both sample widths, with the widths mixed and the histogram reset on the way.
#include "algo_test_util.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "autobaud.h"
#include "autobaud_bounds.h"
#include "reference_estimate.h"

namespace {

std::unique_ptr<AutobaudHistogram> new_histogram()
{
    std::unique_ptr<AutobaudHistogram> h(new AutobaudHistogram);
    std::memset(h.get(), 0, sizeof *h);
    return h;
}

// Adds runs of these lengths (in samples) through decoded records of at most 8,192 runs each.
void add_runs(AutobaudHistogram* h, const std::vector<uint32_t>& runs, uint32_t spw)
{
    auto r = new_record();
    r->samples_per_word = spw;
    for (size_t from = 0; from < runs.size(); from += SAMPLES_MAX_LEVELS) {
        const size_t n = std::min<size_t>(runs.size() - from, SAMPLES_MAX_LEVELS);
        for (size_t k = 0; k < n; ++k)
            r->levels[k].nsamples = runs[from + k];
        r->edge_count = static_cast<uint32_t>(n - 1);
        autobaud_histogram_add(h, r.get());
    }
}

::testing::AssertionResult same_estimate(AutobaudHistogram* h, int32_t spw)
{
    const DiagBitrateResult want = straightforward_estimate(h->bins, spw);
    DiagBitrateResult got;
    std::memset(&got, 0xA5, sizeof got);
    autobaud_histogram_estimate(h, spw, &got);
    if (std::memcmp(&want.bitrate, &got.bitrate, sizeof want.bitrate) != 0 || want.confidence != got.confidence)
        return ::testing::AssertionFailure() << "want " << want.bitrate << " kbit/s " << want.confidence << " %, got "
                                             << got.bitrate << " kbit/s " << got.confidence << " %";
    if (got.secondBitrate != 0.0 || got.secondConfidence != 0 || got.reserved != 0xA5A5A5A5u)
        return ::testing::AssertionFailure() << "second candidate or the word at offset 12";
    return ::testing::AssertionSuccess();
}

// The intervals of every walk the pick may make hold every score and the total of the
// straightforward spectrum of the fold at this width. Fails too when no walk can be made at all.
::testing::AssertionResult bounds_hold(AutobaudHistogram* h, uint32_t spw)
{
    std::vector<double> lo(AUTOBAUD_PERIOD_END), hi(AUTOBAUD_PERIOD_END), want(AUTOBAUD_PERIOD_END);
    std::vector<uint32_t> folded(AUTOBAUD_FOLDED_BINS);
    const AutobaudFold* fold = spw == 8 ? &h->by8 : &h->by10;
    straightforward_fold(folded.data(), h->bins, static_cast<int32_t>(spw));
    if (std::memcmp(folded.data(), fold->folded, sizeof fold->folded) != 0)
        return ::testing::AssertionFailure() << "the fold kept in step differs";
    straightforward_spectrum(want.data(), folded.data(), AUTOBAUD_FOLDED_BINS, 16, AUTOBAUD_PERIOD_END);
    double total = 0;
    for (int p = 0; p < AUTOBAUD_PERIOD_END; ++p)
        total += want[p];
    int walks = 0;
    for (int32_t n = 0; n < 6; ++n) { // three heavy sets at most, each walked twice
        double total_lo = 0, total_hi = 0;
        if (!autobaud_bounded_scores(fold, &h->scratch, n, lo.data(), hi.data(), &total_lo, &total_hi))
            continue;
        ++walks;
        for (int p = 0; p < AUTOBAUD_PERIOD_END; ++p) {
            if (!(lo[p] <= want[p] && want[p] <= hi[p]))
                return ::testing::AssertionFailure() << "walk " << n << ", period " << p << ": " << want[p]
                                                     << " outside [" << lo[p] << ", " << hi[p] << "]";
        }
        if (!(total_lo <= total && total <= total_hi))
            return ::testing::AssertionFailure() << "walk " << n << ": total " << total << " outside [" << total_lo
                                                 << ", " << total_hi << "]";
    }
    if (walks == 0)
        return ::testing::AssertionFailure() << "no bounds";
    return ::testing::AssertionSuccess();
}

TEST(EstimateEquivalence, RandomHistograms)
{
    struct Shape {
        const char* what;
        double fill;        // chance of a run length to occur
        uint32_t max_count; // runs of it, 1 to max
        uint32_t max_length;
    };
    // Sparse with ties, dense with small counts, counts that round, a few lengths far apart.
    const Shape shapes[] = {{"sparse ties", 0.0005, 2, 81920}, {"sparse", 0.002, 40, 81920},
                            {"dense small", 0.05, 3, 20000},   {"rounding", 0.02, 3000, 40000},
                            {"short runs", 0.3, 9, 2000},      {"few far", 0.0001, 100000, 81920}};
    std::mt19937 rng(3);
    for (const Shape& s : shapes) {
        for (uint32_t spw : {8u, 10u}) {
            SCOPED_TRACE(s.what);
            SCOPED_TRACE(spw);
            auto h = new_histogram();
            std::uniform_real_distribution<double> chance(0, 1);
            std::vector<uint32_t> runs;
            for (uint32_t len = 0; len < s.max_length; ++len) {
                if (chance(rng) >= s.fill)
                    continue;
                const uint32_t n = 1 + rng() % s.max_count;
                runs.insert(runs.end(), std::min<uint32_t>(n, 20000), len);
            }
            std::shuffle(runs.begin(), runs.end(), rng);
            add_runs(h.get(), runs, spw);
            EXPECT_TRUE(same_estimate(h.get(), static_cast<int32_t>(spw)));
            // And once more after a second, smaller helping.
            runs.resize(runs.size() / 3);
            add_runs(h.get(), runs, spw);
            EXPECT_TRUE(same_estimate(h.get(), static_cast<int32_t>(spw)));
        }
    }
}

// Few run lengths with small counts: exact integer scores, equal scores and shares that land on
// whole percents, where the last bit decides.
TEST(EstimateEquivalence, FewLengthsWithTiesAndWholePercents)
{
    std::mt19937 rng(11);
    for (int k = 0; k < 400; ++k) {
        auto h = new_histogram();
        const uint32_t spw = k % 4 == 0 ? 10 : 8;
        const uint32_t lengths = 2 + rng() % 10;
        const uint32_t base = 16 + rng() % 200; // cycles
        std::vector<uint32_t> runs;
        for (uint32_t l = 0; l < lengths; ++l) {
            // Multiples of one period mostly, so that combs meet several of them.
            const uint32_t cycles = rng() % 3 == 0 ? 16 + rng() % 3000 : base * (1 + rng() % 6);
            const uint32_t n = k % 2 == 0 ? 1 + rng() % 3 : 1 + rng() % 2000;
            runs.insert(runs.end(), n, cycles * spw + rng() % spw);
        }
        add_runs(h.get(), runs, spw);
        ASSERT_TRUE(same_estimate(h.get(), static_cast<int32_t>(spw))) << "histogram " << k;
    }
}

TEST(EstimateEquivalence, FullHistograms)
{
    // Every bin holds runs: small repeating counts, and large random ones.
    for (int shape = 0; shape < 2; ++shape) {
        auto h = new_histogram();
        std::mt19937 rng(5);
        std::vector<uint32_t> runs;
        for (uint32_t len = 0; len < AUTOBAUD_HISTOGRAM_BINS; ++len)
            runs.insert(runs.end(), shape == 0 ? 1 + len % 7 : 1 + rng() % 40, len);
        add_runs(h.get(), runs, 8);
        EXPECT_TRUE(same_estimate(h.get(), 8));
        EXPECT_TRUE(same_estimate(h.get(), 10));
    }
}

TEST(EstimateEquivalence, TinyHistogramsAndOtherWidths)
{
    // Single runs, equal scores, sums of ones: the rules on 1.0 and on equal scores decide.
    const std::vector<std::vector<uint32_t>> cases = {
        {}, {1280}, {1280, 1280}, {1280, 2560, 3840, 5120, 6400}, {128, 256, 128, 256, 384, 512, 640, 640},
        {1280, 1280, 2560, 2560, 3840, 3840, 5120, 5120, 6400, 6400}};
    for (const auto& runs : cases) {
        for (uint32_t spw : {8u, 10u}) {
            auto h = new_histogram();
            add_runs(h.get(), runs, spw);
            EXPECT_TRUE(same_estimate(h.get(), static_cast<int32_t>(spw))) << runs.size() << " runs";
            for (int32_t other : {1, 7, 9, 11, 0, -3})
                EXPECT_TRUE(same_estimate(h.get(), other)) << "width " << other;
        }
    }
}

// Autobaud packets of frames on a bus: the level runs the card delivers, one frame a packet.
struct Bus {
    const char* what;
    uint32_t cycles_per_bit; // at 80 MHz
    uint32_t spw;
    double noise;
    int32_t skew_ppm;
    int frames;
};

std::vector<std::vector<uint8_t>> bus_packets(const Bus& bus, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> out;
    for (int f = 0; f < bus.frames; ++f) {
        WaveFrame frame;
        frame.ide = rng() % 2;
        frame.id = frame.ide ? rng() & 0x1FFFFFFF : rng() & 0x7FF;
        frame.dlc = static_cast<uint8_t>(rng() % 9);
        for (uint8_t& b : frame.data)
            b = static_cast<uint8_t>(rng());
        WaveConfig cfg;
        cfg.samples_per_word = bus.spw;
        cfg.nominal = {bus.cycles_per_bit / 80, 63, 16, 16};
        cfg.sof_offset_samples = 0;
        cfg.noise = bus.noise;
        cfg.skew_ppm = bus.skew_ppm;
        cfg.seed = seed + static_cast<uint32_t>(f);
        const WaveSignal signal = wave_render(wave_frame_layout(frame), cfg);
        for (WavePacket& p : wave_levels(signal.samples, cfg).packets)
            out.push_back(std::move(p.bytes));
    }
    return out;
}

TEST(EstimateEquivalence, BusTrafficPacketByPacket)
{
    const Bus buses[] = {{"1M clean", 80, 8, 0.0, 0, 40},       {"500k skewed", 160, 8, 0.0, 700, 30},
                         {"1M noisy", 80, 8, 2e-4, 0, 60},      {"1M very noisy", 80, 10, 5e-4, -300, 25},
                         {"250k noisy", 320, 10, 1e-4, 150, 20}};
    for (const Bus& bus : buses) {
        SCOPED_TRACE(bus.what);
        const auto packets = bus_packets(bus, 17);
        auto h = new_histogram();
        auto r = new_record();
        DiagBitrateResult got;
        for (size_t k = 0; k < packets.size(); ++k) {
            ASSERT_EQ(PACKET_OK, parse(r.get(), packets[k]));
            autobaud_estimate(r.get(), h.get(), &got);
            if (k < 12 || k % 5 == 0 || k + 1 == packets.size()) {
                ASSERT_TRUE(same_estimate(h.get(), static_cast<int32_t>(bus.spw))) << "packet " << k;
            }
        }
        if (bus.noise < 5e-4) { // heavier noise makes a shorter period win
            EXPECT_EQ(80000.0 / bus.cycles_per_bit, got.bitrate);
        }
    }
}

// The intervals the bounds give hold the scores and the total of the straightforward spectrum,
// and on a bus's traffic they settle the estimate without the whole spectrum.
TEST(EstimateEquivalence, BoundsHoldTheScoresAndSettleBusTraffic)
{
    const Bus buses[] = {{"clean", 80, 8, 0.0, 0, 30}, {"noisy", 80, 8, 1e-4, 100, 120}, {"ten", 160, 10, 5e-5, -200, 40}};
    for (const Bus& bus : buses) {
        SCOPED_TRACE(bus.what);
        const auto packets = bus_packets(bus, 31);
        auto h = new_histogram();
        auto r = new_record();
        DiagBitrateResult out;
        int settled = 0, checked = 0;
        for (size_t k = 0; k < packets.size(); ++k) {
            ASSERT_EQ(PACKET_OK, parse(r.get(), packets[k]));
            autobaud_estimate(r.get(), h.get(), &out);
            if (k % 6 != 5)
                continue;
            ASSERT_TRUE(bounds_hold(h.get(), bus.spw)) << "packet " << k;
            const AutobaudFold* fold = bus.spw == 8 ? &h->by8 : &h->by10;
            int32_t best = 0, confidence = 0;
            settled += autobaud_bounded_pick(fold, &h->scratch, &best, &confidence);
            ++checked;
            ASSERT_TRUE(same_estimate(h.get(), static_cast<int32_t>(bus.spw))) << "packet " << k;
        }
        EXPECT_EQ(checked, settled);
    }
}

// Heavy bins set along combs of light start bins, every subset of the five places: the terms the
// bounds form, those they bound and those found twice over (by a pair and by a middle place).
TEST(EstimateEquivalence, BoundsHoldOnCombsOfHeavyAndLightBins)
{
    std::mt19937 rng(13);
    int walked = 0;
    for (int k = 0; k < 40; ++k) {
        const uint32_t spw = k % 3 == 0 ? 10 : 8;
        std::vector<uint32_t> count(AUTOBAUD_FOLDED_BINS, 0);
        for (int comb = 0; comb < 3; ++comb) {
            const uint32_t p = 16 + rng() % 300, i = 16 + rng() % 600;
            const uint32_t places = 1 + rng() % 31; // which of the five hold runs heavily
            for (uint32_t place = 0; place < 5; ++place)
                count[i + place * p] = (places >> place) & 1 ? 2000 + rng() % 50000 : 1 + rng() % 20;
        }
        for (int light = 0; light < 150; ++light)
            count[16 + rng() % 4000] = 1 + rng() % 12;
        std::vector<uint32_t> runs;
        for (uint32_t b = 0; b < AUTOBAUD_FOLDED_BINS; ++b)
            for (uint32_t n = 0; n < count[b]; ++n)
                runs.push_back(b * spw + rng() % spw);
        auto h = new_histogram();
        add_runs(h.get(), runs, spw);
        ASSERT_TRUE(same_estimate(h.get(), static_cast<int32_t>(spw))) << "histogram " << k;
        const ::testing::AssertionResult held = bounds_hold(h.get(), spw);
        if (!held && std::string(held.message()) == "no bounds")
            continue;
        ++walked;
        ASSERT_TRUE(held) << "histogram " << k;
    }
    EXPECT_GT(walked, 30);
}

TEST(EstimateEquivalence, WidthsMixedAndResetOnTheWay)
{
    const auto eight = bus_packets({"", 80, 8, 3e-4, 0, 12}, 23);
    const auto ten = bus_packets({"", 160, 10, 3e-4, 0, 12}, 29);
    auto h = new_histogram();
    auto r = new_record();
    DiagBitrateResult got;
    for (size_t k = 0; k < eight.size() + ten.size(); ++k) {
        const auto& p = k % 2 == 0 ? eight[(k / 2) % eight.size()] : ten[(k / 2) % ten.size()];
        ASSERT_EQ(PACKET_OK, parse(r.get(), p));
        autobaud_estimate(r.get(), h.get(), &got);
        ASSERT_TRUE(same_estimate(h.get(), static_cast<int32_t>(r->samples_per_word))) << "packet " << k;
        if (k == eight.size()) // as the reset operation clears it
            std::memset(h.get(), 0, sizeof *h);
    }
}

// Two combs whose counts are the other's in reverse order: equal terms in exact arithmetic, rounded
// apart or not, so that the best period, and whether a tie leaves the lower one, turn on the last
// bit of each term as the spectrum forms it.
TEST(EstimateEquivalence, MirroredCombsTurnOnTheLastBit)
{
    std::vector<uint32_t> folded(AUTOBAUD_FOLDED_BINS);
    std::vector<double> score(AUTOBAUD_PERIOD_END);
    int ties = 0, one_bit = 0;
    for (uint32_t seed = 0; seed < 300; ++seed) {
        auto h = new_histogram();
        mirrored_combs(h->bins, seed);
        ASSERT_TRUE(same_estimate(h.get(), 8)) << "histogram " << seed;
        straightforward_fold(folded.data(), h->bins, 8);
        straightforward_spectrum(score.data(), folded.data(), AUTOBAUD_FOLDED_BINS, 16, AUTOBAUD_PERIOD_END);
        std::partial_sort(score.begin(), score.begin() + 2, score.end(), std::greater<double>());
        ties += score[0] == score[1];
        one_bit += score[0] == std::nextafter(score[1], INFINITY);
    }
    // The histograms still are what they are for.
    EXPECT_GT(ties, 50);
    EXPECT_GT(one_bit, 50);
}

// Histograms (folded bin: count) built where a bound is reached or rounding works against it.
using FoldedCounts = std::vector<std::pair<int32_t, uint32_t>>;

std::unique_ptr<AutobaudHistogram> histogram_of(const FoldedCounts& folded)
{
    auto h = new_histogram();
    for (const auto& [bin, count] : folded)
        h->bins[bin * 8] = count; // written into a fresh histogram: the estimate derives its folds
    return h;
}

// Terms formed as the spectrum forms them, of one heavy count c and bins of 1 or empty.
double middle_term(double c) // c at the middle place
{
    return (c * c) * (c * c) * (c * c);
}
double side_term(double c) // at the second or fourth
{
    return (c * c) * (c * c);
}

// A term at the middle place of a heavy bin, the largest of its period 51, and terms of three more
// heavy bins at their second and fourth places, each below the bound on such a term and below half
// the largest term's last bit or just above it. After the largest term (counts of 10^8, from bin
// 500 on) each rounds the sum up by that bit, though the sum is 2^53 times their bound; before it
// (1.5 x 10^8, up to bin 6653), each is lost alone in a sum 2^54 times their bound, but their sum
// is not.
FoldedCounts side_terms_around(int32_t largest, uint32_t c)
{
    FoldedCounts bins = {{largest - 2 * 51, 1}};
    for (int32_t b : {500, 2551, 4602, 6653}) { // 2,051 and more apart: no term meets two
        bins.push_back({b, c});
        if (b != largest)
            bins.insert(bins.end(), {{b - 51, 1}, {b - 3 * 51, 1}});
    }
    return bins;
}
constexpr uint32_t kAfter = 100000000, kBefore = 150000000;

TEST(EstimateEquivalence, BoundsHoldWhereTheyAreReached)
{
    const double after = kAfter, before = kBefore;
    ASSERT_GT(middle_term(after) + side_term(after), middle_term(after));
    ASSERT_LT(side_term(after), std::nextafter(middle_term(after), INFINITY) - middle_term(after));
    double six = 0.0;
    for (int k = 0; k < 6; ++k)
        six += side_term(before);
    ASSERT_EQ(middle_term(before), middle_term(before) + side_term(before));
    ASSERT_GT(six + middle_term(before), middle_term(before));

    // Every start bin heavy, so that every term not formed is a lone heavy bin's count: at period
    // 100 the term of bins 1000 and 1100 comes first, then five lone counts that each round it up
    // by its last bit.
    const double lone = 10000.0;
    const double pair = lone * side_term(lone);
    ASSERT_GT(pair + lone, pair);
    ASSERT_LT(lone, std::nextafter(pair, INFINITY) - pair);
    FoldedCounts all_heavy;
    for (int32_t b : {1000, 1100, 3001, 4003, 5007, 6011})
        all_heavy.push_back({b, static_cast<uint32_t>(lone)});

    // Period 101 has no term that meets two heavy bins nor one at its middle place: its score is
    // the four terms with a heavy bin at the second or fourth place, each as large as the bound on
    // such a term allows and, formed as (c.c)^2, a last bit above c.c.c.c.
    const double c = 1048581.0;
    ASSERT_GT(side_term(c), ((c * c) * c) * c);
    FoldedCounts four_sides;
    for (int32_t b : {400, 2451})
        four_sides.insert(four_sides.end(), {{b, static_cast<uint32_t>(c)}, {b - 101, 1}, {b - 3 * 101, 1}});

    // At period 51 the term of bins 49, 100 and 151 (1,000 runs each of the last two) comes first,
    // then the terms of two lighter heavy bins at their middle places: each just above half its
    // last bit, so each rounds it up, and too small for the coarser walk to form.
    const double high = 1000.0, mid = 205.0;
    const double first = side_term(high) * middle_term(high);
    ASSERT_EQ(std::nextafter(std::nextafter(first, INFINITY), INFINITY), (first + middle_term(mid)) + middle_term(mid));
    FoldedCounts two_middles = {
        {49, 1}, {100, static_cast<uint32_t>(high)}, {151, static_cast<uint32_t>(high)}};
    for (int32_t b : {2301, 4402})
        two_middles.insert(two_middles.end(), {{b - 2 * 51, 1}, {b, static_cast<uint32_t>(mid)}});

    // Light bins of 2 runs whose combs add up to more than every term with a heavy bin of 3.
    FoldedCounts light_block = {{600, 3}, {7001, 3}};
    for (int32_t b = 16; b < 1016; ++b)
        if (b != 600)
            light_block.push_back({b, 2});

    const std::pair<const char*, FoldedCounts> cases[] = {
        {"terms after the largest that each round up a last bit", side_terms_around(500, kAfter)},
        {"terms before the largest lost alone but not together", side_terms_around(6653, kBefore)},
        {"lone heavy counts that each round up a last bit", all_heavy},
        {"a period of side terms at their bound", four_sides},
        {"middle terms bounded that each round up a last bit", two_middles},
        {"light combs", light_block}};
    for (const auto& [what, folded] : cases) {
        SCOPED_TRACE(what);
        auto h = histogram_of(folded);
        EXPECT_TRUE(same_estimate(h.get(), 8));
        EXPECT_TRUE(bounds_hold(h.get(), 8));
    }
}

// Counts near 2^32: folded bins that wrap to 0 and past it as runs come in, and a bin of the
// histogram that wraps while its fold does not. The folds kept in step and the estimates stay
// those of the straightforward computation, whose u32 sums wrap the same way.
TEST(EstimateEquivalence, CountsThatWrap)
{
    const uint32_t top = 0xFFFFFFFFu;
    auto h = new_histogram();
    h->bins[1280] = top - 1; // folded bins 160 by 8, 128 by 10
    h->bins[2560] = top;     // and 2561 with it in one folded bin: that sum has wrapped already
    h->bins[2561] = 7;
    h->bins[3840] = top - 40000;
    h->bins[5120] = 1u << 31;
    h->bins[6400] = 3;
    std::vector<uint32_t> want(AUTOBAUD_FOLDED_BINS);
    auto folds_in_step = [&]() {
        for (int32_t spw : {8, 10}) {
            straightforward_fold(want.data(), h->bins, spw);
            const AutobaudFold& kept = spw == 8 ? h->by8 : h->by10;
            if (std::memcmp(want.data(), kept.folded, sizeof kept.folded) != 0)
                return false;
        }
        return true;
    };
    const std::vector<std::vector<uint32_t>> helpings = {
        {}, {1280}, {1280, 6400}, {1280, 1280, 3840}, {2560, 2560, 2561}, {5120, 5129, 1280}};
    for (size_t k = 0; k < helpings.size(); ++k) {
        add_runs(h.get(), helpings[k], 8);
        for (int32_t spw : {8, 10}) {
            ASSERT_TRUE(same_estimate(h.get(), spw)) << "helping " << k << ", width " << spw;
            ASSERT_TRUE(bounds_hold(h.get(), static_cast<uint32_t>(spw))) << "helping " << k << ", width " << spw;
        }
        ASSERT_TRUE(folds_in_step()) << "helping " << k;
    }
    EXPECT_EQ(3u, h->bins[1280]); // wrapped on the way
    EXPECT_EQ(1u, h->bins[2560]);

    // The fullest bin wraps beside terms that each round a sum up by its last bit: what the folds
    // keep of their fullest bins has to follow, or the bounds lose those bits.
    FoldedCounts fullest = side_terms_around(500, kAfter);
    fullest.push_back({7777, top - 1});
    h = histogram_of(fullest);
    for (size_t k = 0; k < 3; ++k) {
        if (k > 0)
            add_runs(h.get(), {7777 * 8}, 8);
        ASSERT_TRUE(same_estimate(h.get(), 8)) << "run " << k;
        ASSERT_TRUE(bounds_hold(h.get(), 8)) << "run " << k;
    }
    EXPECT_EQ(0u, h->bins[7777 * 8]);
}

} // namespace
