// Clock-tolerance statistics: running statistics, containers, the registry, and the measurement
// of crafted records and of frames from the waveform source with a known transmitter clock
// deviation.
#include "algo_test_util.h"

#include <cmath>

#include "alloc_fail.h"
#include "clock_tolerance.h"
#include "common/debug_text.h"

namespace {

struct Stats {
    double min = -1, max = -1, mean = -1, sd = -1;
    uint32_t count = 99;
};

Stats get(uint32_t id, int32_t expect = 0)
{
    Stats s;
    EXPECT_EQ(expect, clocktolerance_get(id, &s.min, &s.max, &s.mean, &s.sd, &s.count));
    return s;
}

// A fresh registry for each test, freed after it.
class ClockTolerance : public testing::Test {
protected:
    void SetUp() override
    {
        clocktolerance_dealloc();
        ASSERT_EQ(0, clocktolerance_alloc());
        sxplat_debug_clear();
    }
    void TearDown() override
    {
        allocFailNth(0, 0);
        clocktolerance_dealloc();
    }
};

// A decoded record made by hand: level runs from sample 0 in order (level, length), the range
// [range_start, range_end) given by an FDF bit record 1 and a CRC delimiter record 2.
struct LevelRun {
    uint32_t level, length;
};
std::unique_ptr<DigitalSamples> crafted(uint32_t id, const std::vector<LevelRun>& runs, uint32_t range_start = 0,
                                        uint32_t range_end = 1u << 30)
{
    auto r = new_record();
    r->id = id;
    r->clock_mhz = 80;
    r->samples_per_word = 8;
    uint32_t at = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        r->levels[i].flags = runs[i].level;
        r->levels[i].start = at;
        r->levels[i].nsamples = runs[i].length;
        at += runs[i].length;
    }
    r->edge_count = static_cast<uint32_t>(runs.size() - 1);
    r->nbits = 3;
    r->fdf_bit = 1;
    r->crc_delim_bit = 2;
    r->bits[1].start = range_start;
    r->bits[2].start = range_end;
    return r;
}

constexpr uint32_t BT = 1280; // 500 kbit/s at 8 samples per word

// Recessive 100, then a dominant bit (the reference at 100), two recessive bits (one sample long),
// and the edge 3,841 samples after the reference, three bits on.
std::vector<LevelRun> three_bit_edge()
{
    return {{1, 100}, {0, BT}, {1, 2 * BT + 1}, {0, BT}, {1, BT}};
}

TEST(RunningStat, WelfordSeries)
{
    RunningStat s;
    stat_init(&s);
    EXPECT_EQ(0u, stat_count(&s));
    EXPECT_EQ(INFINITY, stat_min(&s));
    EXPECT_EQ(-INFINITY, stat_max(&s));
    EXPECT_TRUE(std::isnan(stat_variance(&s)));
    stat_add(&s, 2.0);
    EXPECT_TRUE(std::isnan(stat_stddev(&s)));
    for (double x : {4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0})
        stat_add(&s, x);
    EXPECT_EQ(8u, stat_count(&s));
    EXPECT_DOUBLE_EQ(5.0, stat_mean(&s));
    EXPECT_DOUBLE_EQ(32.0 / 7.0, stat_variance(&s));
    EXPECT_DOUBLE_EQ(std::sqrt(32.0 / 7.0), stat_stddev(&s));
    EXPECT_EQ(2.0, stat_min(&s));
    EXPECT_EQ(9.0, stat_max(&s));
    stat_add(&s, NAN); // moves neither extreme
    EXPECT_EQ(2.0, stat_min(&s));
    EXPECT_EQ(9.0, stat_max(&s));
    RunningStat a[3];
    stat_add(&a[1], 1.0); // garbage before the init
    stat_init_array(a, 3);
    for (const RunningStat& x : a)
        EXPECT_EQ(0u, x.count);
}

int compare_int(const void* a, const void* b)
{
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y;
}

int freed_keys;
void count_key(void*)
{
    ++freed_keys;
}

TEST(Containers, TreeFindsInsertsAndFreesEveryNode)
{
    std::vector<int> keys = {50, 20, 70, 10, 30, 60, 80, 20};
    OsTreeNode* root = nullptr;
    std::vector<OsTreeNode*> nodes;
    for (int& k : keys)
        nodes.push_back(os_tsearch(&k, &root, compare_int));
    EXPECT_EQ(nodes[1], nodes[7]); // the second 20 finds the first
    EXPECT_EQ(&keys[1], nodes[7]->key);
    EXPECT_EQ(&keys[0], root->key);
    EXPECT_EQ(&keys[1], root->left->key);
    EXPECT_EQ(&keys[4], root->left->right->key);
    freed_keys = 0;
    os_tdestroy(root, count_key);
    EXPECT_EQ(7, freed_keys);

    os_tdestroy(nullptr, count_key);
}

TEST(Containers, DeepChainIsFreedWithoutRecursion)
{
    // Built by hand (a search would walk the chain for each insert): one million right children.
    OsTreeNode* root = nullptr;
    for (int i = 0; i < 1000000; ++i) {
        OsTreeNode* n = static_cast<OsTreeNode*>(calloc(1, sizeof(OsTreeNode)));
        n->right = root;
        root = n;
    }
    OsTreeNode* left = nullptr; // and a left chain as long
    for (int i = 0; i < 1000000; ++i) {
        OsTreeNode* n = static_cast<OsTreeNode*>(calloc(1, sizeof(OsTreeNode)));
        n->left = left;
        left = n;
    }
    root->left = left;
    freed_keys = 0;
    os_tdestroy(root, count_key);
    EXPECT_EQ(2000000, freed_keys);
}

TEST(Containers, QueueInsertsAfterItsPredecessor)
{
    OsQueueLink a, b, c;
    os_insque(&a, nullptr);
    EXPECT_EQ(nullptr, a.next);
    EXPECT_EQ(nullptr, a.prev);
    os_insque(&c, &a);
    os_insque(&b, &a); // between a and c
    EXPECT_EQ(&b, a.next);
    EXPECT_EQ(&c, b.next);
    EXPECT_EQ(&b, c.prev);
    EXPECT_EQ(&a, b.prev);
    os_remque(&b);
    EXPECT_EQ(&c, a.next);
    EXPECT_EQ(&a, c.prev);
    EXPECT_EQ(1, os_isfinite(1.0));
    EXPECT_EQ(0, os_isfinite(INFINITY));
    EXPECT_EQ(0, os_isfinite(NAN));
}

TEST(ClockMeasure, DivRoundRoundsHalvesUp)
{
    struct Case {
        int32_t d, v, q;
    };
    const Case cases[] = {{1280, 639, 0},  {1280, 640, 1},   {1280, 1919, 1}, {1280, 1920, 2},
                          {1280, 0, 0},    {1280, -700, 0},  {1280, -2000, -1}, {3, 4, 1},
                          {1280, INT32_MAX, 1677722}, {0, 5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.q, div_round(c.d, c.v)) << c.d << " " << c.v;
}

TEST(ClockMeasure, DataPhaseNeedsBothLabels)
{
    auto r = new_record();
    r->fdf_bit = -1;
    r->crc_delim_bit = 5;
    EXPECT_EQ(0, samples_has_data_phase(r.get()));
    r->fdf_bit = 0; // record 0 is never a data phase's FDF
    EXPECT_EQ(0, samples_has_data_phase(r.get()));
    r->fdf_bit = 1;
    EXPECT_EQ(1, samples_has_data_phase(r.get()));
    r->crc_delim_bit = -1;
    EXPECT_EQ(0, samples_has_data_phase(r.get()));
}

TEST(ClockMeasure, LevelIteratorTakesTheRunsInsideTheRange)
{
    auto r = crafted(1, {{1, 10}, {0, 10}, {1, 10}, {0, 10}, {1, 10}});
    LevelIterator it;
    // [15, 40): the run at 10 reaches into the range and is not taken; the one at 30 ends at 39.
    level_iter_init(&it, r.get(), 15, 40);
    EXPECT_EQ(&r->levels[2], level_iter_next(&it));
    EXPECT_EQ(&r->levels[3], level_iter_next(&it));
    EXPECT_EQ(4u, level_iter_index(&it));
    EXPECT_EQ(nullptr, level_iter_next(&it));
    EXPECT_EQ(nullptr, level_iter_next(&it));
    // The first run is not tested against the end.
    level_iter_init(&it, r.get(), 40, 41);
    EXPECT_EQ(&r->levels[4], level_iter_next(&it));
    EXPECT_EQ(nullptr, level_iter_next(&it));
    // No run starts in the range.
    level_iter_init(&it, r.get(), 41, 100);
    const Output o = capture_output([&] { EXPECT_EQ(nullptr, level_iter_next(&it)); });
    EXPECT_EQ("DONE Error\n", o.out);
}

TEST_F(ClockTolerance, NeverSeenIdentifierGetsAnEmptyStorage)
{
    const Stats s = get(0x7FF);
    EXPECT_EQ(0.0, s.min);
    EXPECT_EQ(0.0, s.max);
    EXPECT_EQ(0.0, s.mean);
    EXPECT_EQ(0.0, s.sd);
    EXPECT_EQ(0u, s.count);
    firstIdStorage();
    IdStorage* st = nextIdStorage();
    ASSERT_NE(nullptr, st);
    EXPECT_EQ(0x7FF, st->id);
    EXPECT_EQ(nullptr, nextIdStorage());
}

TEST_F(ClockTolerance, WorkedEdgeThreeBitsOn)
{
    // m = 3,842, e = 3,840: x = 2 / 3,840 in single precision.
    auto r = crafted(0x10, three_bit_edge());
    EXPECT_EQ(0, do_stat(r.get(), BT));
    const Stats s = get(0x10);
    const double x = static_cast<double>(2.0f / 3840.0f);
    EXPECT_EQ(1u, s.count);
    EXPECT_EQ(x, s.mean);
    EXPECT_EQ(x, s.min);
    EXPECT_EQ(x, s.max);
    EXPECT_EQ(0.0, s.sd); // NaN below two values, reported as 0
    EXPECT_EQ(1u, getIdStorage(0x10)->stats[3].count);
    // A second frame of the same identifier: count 2, the same value, deviation 0.
    EXPECT_EQ(0, do_stat(r.get(), BT));
    EXPECT_EQ(2u, get(0x10).count);
    EXPECT_EQ(0.0, get(0x10).sd);
}

TEST_F(ClockTolerance, HighestDistanceWithValuesIsReported)
{
    auto k3 = crafted(0x20, three_bit_edge());
    // An edge five bits after the reference, 10 samples late.
    auto k5 = crafted(0x20, {{1, 100}, {0, BT}, {1, 4 * BT + 10}, {0, BT}, {1, BT}});
    EXPECT_EQ(0, do_stat(k3.get(), BT));
    EXPECT_EQ(0, do_stat(k3.get(), BT));
    EXPECT_EQ(0, do_stat(k5.get(), BT));
    const Stats s = get(0x20);
    EXPECT_EQ(1u, s.count);
    EXPECT_EQ(static_cast<double>(11.0f / 6400.0f), s.mean);
    EXPECT_EQ(2u, getIdStorage(0x20)->stats[3].count);
    EXPECT_EQ(0u, get(0x21).count); // identifiers apart
}

TEST_F(ClockTolerance, RangeStartingDominantIsItsOwnReference)
{
    // The first run is dominant: the reference is its start (100), the edge two bits on at 2,660.
    auto r = crafted(0x30, {{1, 100}, {0, BT}, {1, BT}, {0, BT}, {1, BT}}, 100);
    EXPECT_EQ(0, do_stat(r.get(), BT));
    EXPECT_EQ(static_cast<double>(1.0f / 2560.0f), get(0x30).mean);
    EXPECT_EQ(1u, getIdStorage(0x30)->stats[2].count);
}

TEST_F(ClockTolerance, SixBitRunEndsTheMeasurement)
{
    std::vector<LevelRun> runs = three_bit_edge();
    runs.back() = {1, 6 * BT}; // after the counted edge
    runs.push_back({0, BT});
    auto r = crafted(0x40, runs);
    const Output o = capture_output([&] { EXPECT_EQ(0, do_stat(r.get(), BT)); });
    EXPECT_EQ("Error frame between FDF and CRC Delimiter", o.out);
    EXPECT_EQ(1u, get(0x40).count);
    // The storage's lock was given back: a second frame gets it again.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(getIdStorage(0x40)->lock, 0));
    ReleaseMutex(getIdStorage(0x40)->lock);
}

TEST_F(ClockTolerance, EdgesOutsideTheLimitsAreNotCounted)
{
    struct Case {
        uint32_t dominant; // length of the measured dominant run
        uint32_t counted;
    };
    // Misfit of a dominant run from whole bits: -512 and 511 counted, -513 and 512 not.
    for (const Case& c : {Case{BT - 512, 1}, Case{BT + 511, 1}, Case{BT - 513, 0}, Case{BT + 512, 0}}) {
        clocktolerance_dealloc();
        clocktolerance_alloc();
        auto r = crafted(0x50, {{1, 100}, {0, BT}, {1, 2 * BT}, {0, c.dominant}, {1, BT}});
        EXPECT_EQ(0, do_stat(r.get(), BT));
        EXPECT_EQ(c.counted, getIdStorage(0x50)->stats[3].count) << c.dominant;
    }
    // Edges every two bits up to 140 bits after the reference: 2 to 126 counted, none from 128.
    std::vector<LevelRun> runs = {{1, 100}};
    for (int i = 0; i < 70; ++i) {
        runs.push_back({0, BT});
        runs.push_back({1, BT});
    }
    auto r = crafted(0x51, runs);
    EXPECT_EQ(0, do_stat(r.get(), BT));
    IdStorage* st = getIdStorage(0x51);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(k > 0 && k % 2 == 0 ? 1u : 0u, st->stats[k].count) << k;
    EXPECT_EQ(static_cast<double>(1.0f / (126 * BT)), get(0x51).mean); // on time: m - e is one sample
}

TEST_F(ClockTolerance, FramesThatCannotBeMeasured)
{
    auto none = crafted(0x60, {{1, 100}, {0, BT}});
    none->fdf_bit = -1;
    EXPECT_EQ(0, do_stat(none.get(), BT));
    EXPECT_TRUE(debugHas("WARNING: do_stat: No data phase detected\n"));
    none->fdf_bit = 1;
    none->crc_delim_bit = -1;
    EXPECT_EQ(0, do_stat(none.get(), BT));
    none->crc_delim_bit = SAMPLES_MAX_BITS; // no record of the decoder's
    EXPECT_EQ(0, do_stat(none.get(), BT));
    EXPECT_EQ(0u, get(0x60).count);

    auto late = crafted(0x61, {{1, 100}, {0, BT}}, 5000);
    sxplat_debug_clear();
    const Output o = capture_output([&] { EXPECT_EQ(-1, do_stat(late.get(), BT)); });
    EXPECT_EQ("DONE Error\n", o.out);
    EXPECT_TRUE(debugHas("ERROR: do_stat: No sample found.\n"));

    // Bitrates without a bit time.
    auto r = crafted(0x62, three_bit_edge());
    EXPECT_EQ(-1, clocktolerance_calc(r.get(), 0));
    EXPECT_EQ(-1, clocktolerance_calc(r.get(), 640000001)); // 640,000,000 / this = 0
    EXPECT_EQ(0u, get(0x62).count);
    EXPECT_EQ(0, clocktolerance_calc(r.get(), 500000)); // bt 1,280
    EXPECT_EQ(1u, get(0x62).count);
}

TEST_F(ClockTolerance, ResetEmptiesAndInsertionOrderIsKept)
{
    auto r = crafted(0x70, three_bit_edge());
    for (uint32_t id : {0x300u, 0x100u, 0x200u}) {
        r->id = id;
        EXPECT_EQ(0, do_stat(r.get(), BT));
    }
    firstIdStorage();
    for (int32_t id : {0x300, 0x100, 0x200})
        EXPECT_EQ(id, nextIdStorage()->id);
    EXPECT_EQ(nullptr, nextIdStorage());
    EXPECT_EQ(0, clocktolerance_dealloc());
    EXPECT_EQ(0u, idStorages.created);
    EXPECT_EQ(nullptr, idStorages.root);
    EXPECT_EQ(0, clocktolerance_dealloc()); // twice is harmless
    get(0x100, 1); // no registry: no storage
    EXPECT_TRUE(debugHas("ERROR: getIdStorage(256)\n failed.\n"));
    EXPECT_EQ(0, clocktolerance_alloc());
    EXPECT_EQ(0, clocktolerance_alloc()); // once only
    EXPECT_EQ(0u, get(0x100).count);
}

TEST_F(ClockTolerance, AllocationFailuresFailTheLookupOnly)
{
    auto r = crafted(0x80, three_bit_edge());
    // The tree node of a new identifier.
    allocFailNth(sizeof(OsTreeNode), 1);
    EXPECT_EQ(-1, do_stat(r.get(), BT));
    EXPECT_TRUE(debugHas("ERROR: getIdStorage() result == NULL\n"));
    EXPECT_TRUE(debugHas("ERROR: doStat: idst == NULL\n"));
    allocFailNth(sizeof(OsTreeNode), 1);
    get(0x80, 1);
    EXPECT_TRUE(debugHas("ERROR: getIdStorage(128)\n failed.\n"));

    // The list node: the storage still counts.
    sxplat_debug_clear();
    allocFailNth(sizeof(IdStorageNode), 2); // the tree node comes first
    const Output o = capture_output([&] { EXPECT_EQ(0, do_stat(r.get(), BT)); });
    EXPECT_EQ("malloc() failed\n", o.err);
    EXPECT_EQ(1u, get(0x80).count);
    firstIdStorage();
    EXPECT_EQ(nullptr, nextIdStorage());

    // The next spare: this lookup has its storage, the next new identifier fails once, then works.
    allocFailNth(sizeof(IdStorage), 1);
    r->id = 0x81;
    EXPECT_EQ(0, do_stat(r.get(), BT));
    EXPECT_TRUE(debugHas("ERROR: newIdStorage() : insufficient memory\n"));
    EXPECT_EQ(nullptr, idStorages.spare);
    allocFailNth(sizeof(IdStorage), 1);
    get(0x82, 1);
    EXPECT_EQ(1u, get(0x81).count);
    EXPECT_EQ(0u, get(0x82).count);

    // A registry whose first storage cannot be made is not created.
    clocktolerance_dealloc();
    allocFailNth(sizeof(IdStorage), 1);
    EXPECT_EQ(-1, clocktolerance_alloc());
    EXPECT_EQ(0u, idStorages.created);
    EXPECT_EQ(0, clocktolerance_alloc());
}

// Frames from the waveform source whose transmitter runs off by a known amount: the mean of the
// farthest edge is that deviation within 2.5 samples over that distance: each edge lies on the
// first whole sample after its time, the measurement counts one sample more than the distance,
// and at 10 samples per word a cycle's inner samples are stored approximately.
struct SkewCase {
    int32_t ppm;
    bool brs;
    uint32_t spw;
};

class ClockSkewTest : public testing::TestWithParam<SkewCase> {
protected:
    void SetUp() override
    {
        clocktolerance_dealloc();
        ASSERT_EQ(0, clocktolerance_alloc());
    }
    void TearDown() override { clocktolerance_dealloc(); }
};

TEST_P(ClockSkewTest, MeanIsTheTransmittersDeviation)
{
    const SkewCase& c = GetParam();
    WaveConfig cfg;
    cfg.samples_per_word = c.spw;
    cfg.skew_ppm = c.ppm;
    // With a bit-rate switch the range holds nominal and data bits: measured with the data bit
    // time, a timing whose r0 and BRS bits together last whole data bits (160 + 128 + 12 = 6 x 50
    // cycles) keeps every edge on the data-bit grid.
    cfg.data = {1, 37, 12, 12};
    const uint32_t bt = (c.brs ? 50 : 160) * c.spw;
    auto r = new_record();
    for (uint32_t n = 1; n <= 3; ++n) {
        WaveFrame f;
        f.id = 0x1234567;
        f.ide = true;
        f.fdf = true;
        f.brs = c.brs;
        f.dlc = 10;
        for (int i = 0; i < 64; ++i)
            f.data[i] = static_cast<uint8_t>(i * 37 + n);
        cfg.seed = n;
        const WaveCapture cap = wave_capture(f, cfg);
        ASSERT_EQ(1u, cap.analysis.packets.size());
        ASSERT_EQ(PACKET_OK, parse(r.get(), cap.analysis.packets[0].bytes));
        ASSERT_EQ(0, clocktolerance_calc(r.get(), 80000000u / (bt / c.spw)));
        const Stats s = get(0x1234567);
        ASSERT_GT(s.count, 0u);
        IdStorage* st = getIdStorage(0x1234567);
        int k = 127;
        while (st->stats[k].count == 0)
            --k;
        EXPECT_GT(k, 60);
        const double resolution = 2.5 / (k * bt);
        EXPECT_NEAR(c.ppm * 1e-6, s.mean, resolution) << "frame " << n << " k " << k;
        EXPECT_LE(s.min, s.mean);
        EXPECT_GE(s.max, s.mean);
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, ClockSkewTest,
                         testing::Values(SkewCase{-300, false, 8}, SkewCase{0, false, 8}, SkewCase{500, false, 8},
                                         SkewCase{-300, true, 8}, SkewCase{0, true, 8}, SkewCase{500, true, 8},
                                         SkewCase{-2000, true, 10}, SkewCase{1000, false, 10}),
                         [](const testing::TestParamInfo<SkewCase>& i) {
                             const SkewCase& c = i.param;
                             std::string n = c.ppm == 0 ? "NoSkew"
                                             : (c.ppm < 0 ? "Minus" : "Plus") + std::to_string(std::abs(c.ppm)) + "ppm";
                             return n + (c.brs ? "Brs" : "") + "Spw" + std::to_string(c.spw);
                         });

// A classic frame labels its FDF position (r0, dominant) FDF too: it is measured from there to the
// CRC delimiter at the nominal bit time, which is its only one.
TEST_F(ClockTolerance, ClassicFrameIsMeasuredFromItsFdfPosition)
{
    WaveFrame f;
    f.id = 0x55;
    f.dlc = 8;
    for (int i = 0; i < 8; ++i)
        f.data[i] = static_cast<uint8_t>(0x5A + 17 * i);
    WaveConfig cfg;
    cfg.skew_ppm = 500;
    const WaveCapture cap = wave_capture(f, cfg);
    auto r = new_record();
    ASSERT_EQ(PACKET_OK, parse(r.get(), cap.analysis.packets[0].bytes));
    ASSERT_GE(r->fdf_bit, 1);
    EXPECT_EQ(0, clocktolerance_calc(r.get(), 500000));
    const Stats s = get(0x55);
    EXPECT_GT(s.count, 0u);
    EXPECT_NEAR(500e-6, s.mean, 2.5 / (40 * 1280.0));
}

// A frame that an error flag ends before its CRC delimiter has no range to measure.
TEST_F(ClockTolerance, FrameCutByAnErrorFlagHasNoDataPhase)
{
    WaveFrame f;
    f.id = 0x56;
    f.fdf = true;
    f.brs = true;
    f.dlc = 4;
    f.error_flag_at = 30;
    const WaveCapture cap = wave_capture(f, WaveConfig());
    auto r = new_record();
    ASSERT_EQ(PACKET_OK, parse(r.get(), cap.analysis.packets[0].bytes));
    EXPECT_EQ(-1, r->crc_delim_bit);
    EXPECT_EQ(0, clocktolerance_calc(r.get(), 500000));
    EXPECT_TRUE(debugHas("WARNING: do_stat: No data phase detected\n"));
    EXPECT_EQ(0u, get(0x56).count);
}

} // namespace
