// The sample-word decoder word by word: expansions, runs, bit records, BTL rules, events, limits.
#include "algo_test_util.h"

#include <regex>

namespace {

// Decodes a type-1 (or type-6) packet of these words into a fresh record.
struct Decode {
    std::unique_ptr<DigitalSamples> r = new_record();
    PacketStatus status;
    Decode(const std::vector<uint16_t>& words, uint32_t type = 1) { status = parse(r.get(), packet_of(words, type)); }
};

TEST(SampleWords, KindsComeFromTheTopBits)
{
    EXPECT_EQ(SAMPLE_WORD_SAMPLES, samples_word_kind(0x0000));
    EXPECT_EQ(SAMPLE_WORD_SAMPLES, samples_word_kind(0x7FFF));
    EXPECT_EQ(SAMPLE_WORD_BSP, samples_word_kind(0x8000));
    EXPECT_EQ(SAMPLE_WORD_BSP, samples_word_kind(0xBFFF));
    EXPECT_EQ(SAMPLE_WORD_BTL, samples_word_kind(0xC000));
    EXPECT_EQ(SAMPLE_WORD_BTL, samples_word_kind(0xDFFF));
    EXPECT_EQ(SAMPLE_WORD_EVENT, samples_word_kind(0xE000));
    EXPECT_EQ(SAMPLE_WORD_EVENT, samples_word_kind(0xFFFF));
}

struct Expansion {
    uint32_t s;
    uint32_t v;
};

class TenSamplesTest : public testing::TestWithParam<Expansion> {};

// The worked examples, and the same through the five groups one by one.
TEST_P(TenSamplesTest, EightBitsExpandToTenSamples)
{
    const Expansion e = GetParam();
    EXPECT_EQ(e.v, samples_explicit_value(e.s, 10));
    uint32_t acc = 0;
    uint32_t prev = samples_expand_group(e.s, &acc, 0, 7, 7, 1);
    prev = samples_expand_group(e.s, &acc, prev, 6, 5, 3);
    prev = samples_expand_group(e.s, &acc, prev, 4, 3, 2);
    prev = samples_expand_group(e.s, &acc, prev, 2, 1, 3);
    prev = samples_expand_group(e.s, &acc, prev, 0, 0, 1);
    EXPECT_EQ(e.v, acc);
    EXPECT_EQ(e.v & 1, prev);
    EXPECT_EQ((e.v >> 9) & 1, samples_get_bit(e.v, 9)); // sample 0 is bit spw - 1
}

INSTANTIATE_TEST_SUITE_P(Examples, TenSamplesTest,
                         testing::Values(Expansion{0xFF, 0x3FF}, Expansion{0x00, 0x1CE}, Expansion{0x7F, 0x001},
                                         Expansion{0xB6, 0x300}),
                         [](const testing::TestParamInfo<Expansion>& i) {
                             char name[24];
                             snprintf(name, sizeof name, "Bits%02X", static_cast<unsigned>(i.param.s));
                             return std::string(name);
                         });

TEST(SampleWords, TwoBitGroupsChangeAfterTheirCount)
{
    struct Case {
        uint32_t f, prev, n, samples;
    };
    // f >= n: no change; f = 0: change at the first sample
    const Case cases[] = {{0, 1, 3, 0b000}, {1, 1, 3, 0b100}, {2, 1, 3, 0b110}, {3, 1, 3, 0b111},
                          {0, 0, 2, 0b11},  {1, 0, 2, 0b01},  {2, 0, 2, 0b00},  {3, 0, 2, 0b00}};
    for (const Case& c : cases) {
        uint32_t acc = 0;
        const uint32_t last = samples_expand_group(c.f << 3, &acc, c.prev, 4, 3, c.n);
        EXPECT_EQ(c.samples, acc) << c.f << " " << c.prev << " " << c.n;
        EXPECT_EQ(c.samples & 1, last);
    }
    EXPECT_EQ(0xABu, samples_explicit_value(0xAB, 8));
}

TEST(SamplesDecode, RunExampleOfTheFirstWords)
{
    // 0x0001 sets level 0 and counts nothing; 0x0002 adds 2 x 8 + 8 samples; 0x7800 (s = 0xF0)
    // opens a run of 1 at 24 and a run of 0 at 28.
    Decode d({S(1, 0x00), EV(EVENT_START), S(2, 0x00), EV(EVENT_TRIGGER), S(0, 0xF0), EV(EVENT_END)});
    ASSERT_EQ(PACKET_OK, d.status);
    ASSERT_EQ(0x0001, S(1, 0x00));
    ASSERT_EQ(0x7800, S(0, 0xF0));
    const DigitalSamples& r = *d.r;
    EXPECT_EQ(0u, r.start_pos);
    EXPECT_EQ(23u, r.trigger_pos);
    EXPECT_EQ(31u, r.end_pos);
    ASSERT_EQ(2u, r.edge_count);
    EXPECT_EQ(0u, level_value(&r.levels[0]));
    EXPECT_EQ(0u, r.levels[0].start);
    EXPECT_EQ(24u, r.levels[0].nsamples);
    EXPECT_EQ(1u, level_value(&r.levels[1]));
    EXPECT_EQ(24u, r.levels[1].start);
    EXPECT_EQ(4u, r.levels[1].nsamples);
    EXPECT_EQ(0u, level_value(&r.levels[2]));
    EXPECT_EQ(28u, r.levels[2].start);
    EXPECT_EQ(4u, r.levels[2].nsamples);
}

TEST(SamplesDecode, TenSamplesPerWordInTypeSixPackets)
{
    // s = 0xB6 after a dominant start: a run of 1 for two samples, then zeros.
    Decode d({S(0, 0x00), S(0, 0xB6), S(3, 0x00), EV(EVENT_END)}, 6);
    ASSERT_EQ(PACKET_OK, d.status);
    const DigitalSamples& r = *d.r;
    EXPECT_EQ(10u, r.samples_per_word);
    // The last explicit sample of 0x00 is 0 (v = 0x1CE), so the initial level is 0.
    ASSERT_EQ(6u, r.edge_count);
    EXPECT_EQ(1u, level_value(&r.levels[1]));
    EXPECT_EQ(0u, r.levels[1].start);
    EXPECT_EQ(2u, r.levels[1].nsamples);
    EXPECT_EQ(2u, r.levels[2].start);
    // eight zeros, three repeated cycles, then 0,1,1,1,0,0,1,1,1,0 from the explicit 0x00
    EXPECT_EQ(8u + 30u + 1u, r.levels[2].nsamples);
    EXPECT_EQ(41u, r.levels[3].start);
    EXPECT_EQ(3u, r.levels[3].nsamples);
    EXPECT_EQ(49u, r.levels[6].start);
    EXPECT_EQ(49u, r.end_pos);
}

TEST(SamplesDecode, PayloadWithoutSamplesWordsRecordsPositionZero)
{
    Decode d({BSP(S_DATA, 3), EV(EVENT_RXSP | EVENT_START | EVENT_SOF), BTL(BTL_SYNC)});
    ASSERT_EQ(PACKET_OK, d.status);
    const DigitalSamples& r = *d.r;
    EXPECT_EQ(0u, r.edge_count);
    EXPECT_EQ(0u, r.levels[0].flags);
    EXPECT_EQ(0u, r.levels[0].start);
    EXPECT_EQ(0u, r.levels[0].nsamples);
    EXPECT_EQ(0u, r.start_pos);
    EXPECT_EQ(0u, r.sof_pos);
    ASSERT_EQ(1u, r.nbits);
    EXPECT_EQ(0u - 7u, r.bits[0].start); // last - (spw - 1) wraps below 0
    EXPECT_EQ(0, r.bits[0].value);
}

// First SAMPLES word (level 1) and one counted cycle: last = 7.
std::vector<uint16_t> lead(uint32_t cycles = 1)
{
    std::vector<uint16_t> w = {S(0, 0xFF)};
    for (uint32_t i = 0; i < cycles; ++i)
        w.push_back(S(0, 0xFF));
    return w;
}

std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SamplesDecode, BspWordOpensALabelledRecordThatRxspCommits)
{
    Decode d(lead() + std::vector<uint16_t>{BSP(S_BASE_ID, 4), S(0, 0xFF), EV(EVENT_TXSP), EV(EVENT_RXSP),
                                            S(1, 0xFF), BSP(S_IDE, 9), S(0, 0x00), EV(EVENT_RXSP)});
    ASSERT_EQ(PACKET_OK, d.status);
    const DigitalSamples& r = *d.r;
    ASSERT_EQ(2u, r.nbits);
    const BitRecord& a = r.bits[0];
    EXPECT_EQ(uint32_t(CAN_FIELD_BASE_ID), a.field);
    EXPECT_EQ(4, a.index);
    EXPECT_EQ(-1, a.byte_index);
    EXPECT_EQ(0u, a.start);
    EXPECT_EQ(15u, a.tx_sample_pos);
    EXPECT_EQ(15u, a.rx_sample_pos);
    EXPECT_EQ(1, a.value);
    EXPECT_EQ(24u - 1u, a.end); // the next record starts at 31 - 7
    const BitRecord& b = r.bits[1];
    EXPECT_EQ(uint32_t(CAN_FIELD_IDE), b.field);
    EXPECT_EQ(-1, b.index); // single-bit field
    EXPECT_EQ(24u, b.start);
    EXPECT_EQ(0, b.value);
    EXPECT_EQ(39u, b.rx_sample_pos);
}

TEST(SamplesDecode, RxspAndStuffInOneWordCommitAndOpenAContinuation)
{
    Decode d(lead() + std::vector<uint16_t>{BSP(S_DATA, 3), S(0, 0x00), EV(EVENT_RXSP | EVENT_STUFF),
                                            S(0, 0x00), EV(EVENT_RXSP)});
    ASSERT_EQ(PACKET_OK, d.status);
    const DigitalSamples& r = *d.r;
    ASSERT_EQ(2u, r.nbits);
    const BitRecord& stuff = r.bits[0];
    EXPECT_EQ(uint32_t(CAN_FIELD_STUFF), stuff.field);
    EXPECT_EQ(-1, stuff.index);
    EXPECT_EQ(-1, stuff.byte_index);
    EXPECT_EQ(0, stuff.value);
    EXPECT_EQ(14u, stuff.end); // last - 1
    const BitRecord& cont = r.bits[1];
    EXPECT_EQ(uint32_t(CAN_FIELD_DATA), cont.field);
    EXPECT_EQ(3, cont.index);
    EXPECT_EQ(0, cont.byte_index);
    EXPECT_EQ(15u + 8u, cont.start); // last + spw
    EXPECT_EQ(0, cont.value);
    EXPECT_EQ(23u, cont.rx_sample_pos);
}

TEST(SamplesDecode, StuffOnAnUncommittedRecordClearsIt)
{
    Decode d(lead() + std::vector<uint16_t>{BSP(S_DATA, 3), S(0, 0xFF), EV(EVENT_STUFF), EV(EVENT_RXSP)});
    ASSERT_EQ(PACKET_OK, d.status);
    const DigitalSamples& r = *d.r;
    ASSERT_EQ(1u, r.nbits);
    const BitRecord& b = r.bits[0];
    EXPECT_EQ(uint32_t(CAN_FIELD_STUFF), b.field);
    EXPECT_EQ(-1, b.index);
    EXPECT_EQ(-1, b.byte_index);
    EXPECT_EQ(15u + 8u, b.start);
    EXPECT_EQ(14u, b.end);
    EXPECT_EQ(1, b.value);
}

TEST(SamplesDecode, SecondBspBeforeRxspRelabelsTheSameRecord)
{
    Decode d(lead() + std::vector<uint16_t>{BSP(S_DLC, 1), S(0, 0xFF), BSP(S_CRC_SEQ, 5), EV(EVENT_RXSP)});
    ASSERT_EQ(PACKET_OK, d.status);
    ASSERT_EQ(1u, d.r->nbits);
    EXPECT_EQ(uint32_t(CAN_FIELD_CRC), d.r->bits[0].field);
    EXPECT_EQ(5, d.r->bits[0].index);
    EXPECT_EQ(8u, d.r->bits[0].start);
}

TEST(SamplesDecode, DataBitsShareTheirByteIndexUntilIndexSeven)
{
    std::vector<uint16_t> w = lead();
    for (int byte = 0; byte < 2; ++byte) {
        for (uint32_t i = 0; i < 8; ++i) {
            w.push_back(BSP(S_DATA, i));
            w.push_back(S(0, 0xFF));
            w.push_back(EV(EVENT_RXSP));
        }
    }
    Decode d(w);
    ASSERT_EQ(PACKET_OK, d.status);
    ASSERT_EQ(16u, d.r->nbits);
    for (uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(int32_t(k / 8), d.r->bits[k].byte_index) << k;
        EXPECT_EQ(int32_t(k % 8), d.r->bits[k].index) << k;
    }
    EXPECT_EQ(2u, d.r->data_byte_count);
}

TEST(SamplesDecode, FdfAndCrcDelimiterBitsAreNumbered)
{
    std::vector<uint16_t> w = lead();
    for (uint32_t state : {S_SOF, S_R0_FDF, S_BRS, S_R1_FDF, S_CRC_DELIM, S_ACK_SLOT}) {
        w.push_back(BSP(state));
        w.push_back(S(0, 0xFF));
        w.push_back(EV(EVENT_RXSP));
    }
    Decode d(w);
    ASSERT_EQ(PACKET_OK, d.status);
    EXPECT_EQ(3, d.r->fdf_bit); // the later of two FDF bits
    EXPECT_EQ(4, d.r->crc_delim_bit);
    Decode none(lead());
    EXPECT_EQ(-1, none.r->fdf_bit);
    EXPECT_EQ(-1, none.r->crc_delim_bit);
}

// Field and index handling of every frame state.
TEST(SamplesDecode, EveryBspStateHasItsLabel)
{
    struct Label {
        uint32_t state, field;
        bool single;
    };
    const Label labels[] = {
        {0, CAN_FIELD_IDLE, false}, {1, CAN_FIELD_SOF, true}, {2, CAN_FIELD_SOF, true},
        {3, CAN_FIELD_BASE_ID, false}, {4, CAN_FIELD_SRR, true}, {5, CAN_FIELD_IDE, true},
        {6, CAN_FIELD_EXTENDED_ID, false}, {7, CAN_FIELD_RTR, true}, {8, CAN_FIELD_R0, true},
        {9, CAN_FIELD_FDF, true}, {10, CAN_FIELD_FDF, true}, {11, CAN_FIELD_R0, true},
        {12, CAN_FIELD_BRS, true}, {13, CAN_FIELD_ESI, true}, {14, CAN_FIELD_DLC, false},
        {15, CAN_FIELD_DATA, false}, {16, CAN_FIELD_STUFF_CNT, false}, {17, CAN_FIELD_CRC, false},
        {18, CAN_FIELD_CRC_DELIM, true}, {19, CAN_FIELD_ACK, true}, {20, CAN_FIELD_ACK_EXTRA, true},
        {21, CAN_FIELD_ACK_DELIM, true}, {22, CAN_FIELD_ACK_DELIM_EXTRA, true}, {23, CAN_FIELD_EOF, false},
        {24, CAN_FIELD_EOF, false}, {25, CAN_FIELD_IM, false}, {26, CAN_FIELD_IM, false},
        {27, CAN_FIELD_IM, false}, {28, CAN_FIELD_SUSP, false}, {29, CAN_FIELD_OVERLOAD_FLAG, false},
        {30, CAN_FIELD_UNKNOWN, false}, {31, CAN_FIELD_UNKNOWN, false}, {32, CAN_FIELD_ACTIVE_ERROR_FLAG, false},
        {33, CAN_FIELD_PASSIVE_ERROR_FLAG, false}, {34, CAN_FIELD_PASSIVE_ERROR_FLAG, false},
        {35, CAN_FIELD_RECESSIVE_WAIT, false}, {36, CAN_FIELD_RECESSIVE_WAIT, false},
        {37, CAN_FIELD_ERROR_DELIM, false}, {38, CAN_FIELD_ERROR_DELIM, false}, {39, CAN_FIELD_UNKNOWN, false},
        {40, CAN_FIELD_UNKNOWN, false}, {41, CAN_FIELD_UNKNOWN, false}, {50, CAN_FIELD_UNKNOWN, false},
        {63, CAN_FIELD_UNKNOWN, false},
    };
    for (const Label& l : labels) {
        Output o = capture_output([&] {
            Decode d(lead() + std::vector<uint16_t>{BSP(l.state, 21), EV(EVENT_RXSP)});
            ASSERT_EQ(PACKET_OK, d.status);
            EXPECT_EQ(l.field, d.r->bits[0].field) << l.state;
            EXPECT_EQ(l.single ? -1 : 21, d.r->bits[0].index) << l.state;
        });
        if (l.field == CAN_FIELD_UNKNOWN)
            EXPECT_EQ("#### UNKNOWN bit " + std::to_string(l.state), o.out);
        else
            EXPECT_EQ("", o.out) << l.state;
    }
}

TEST(SamplesDecode, ReceiveSofTakesTheHardSyncEdge)
{
    // Level 1, then the bus falls at sample 12: HSYNC records that edge for the SOF record.
    Decode d({S(0, 0xFF), S(0, 0xFF), S(0, 0xF0), EV(EVENT_HSYNC | EVENT_SOF), BSP(S_RECEIVE_SOF), EV(EVENT_TXSP),
              S(0, 0x00), EV(EVENT_RXSP)});
    ASSERT_EQ(PACKET_OK, d.status);
    const BitRecord& b = d.r->bits[0];
    EXPECT_EQ(12u, b.sync_pos);
    EXPECT_EQ(15u, b.tx_sample_pos); // a TXSP after the BSP word still counts
    EXPECT_EQ(15u, d.r->sof_pos);
    EXPECT_EQ(0, b.value);
}

// Two records exist (0 committed, 1 current); the BTL word of state p at t1 = 16 is followed by
// the word of state b at t2 = 24. btl_last_pos before p is 8.
struct BtlCase {
    const char* name;
    uint32_t p, b;
    // expected fields of previous (q) and current (c) after both words
    uint32_t q_seg2_start, q_seg2_length, q_seg2_adjust, q_seg2_adjust_pos, q_seg1_start, q_seg1_length;
    uint32_t c_sync_start, c_sync_length, c_seg1_start, c_seg1_adjust, c_seg1_adjust_pos;
};

void PrintTo(const BtlCase& c, std::ostream* os)
{
    *os << c.name;
}

class BtlRuleTest : public testing::TestWithParam<BtlCase> {};

TEST_P(BtlRuleTest, SegmentsOfCurrentAndPreviousBit)
{
    const BtlCase& k = GetParam();
    prime_btl();
    // Positions: t = last - 7. lead: last 7; S -> 15 (t 8); ...
    Decode d({S(0, 0xFF), S(0, 0xFF), BSP(S_DLC, 0), EV(EVENT_RXSP), BSP(S_DLC, 1), S(0, 0xFF), BTL(BTL_SEG2),
              S(0, 0xFF), BTL(k.p), S(0, 0xFF), BTL(k.b), EV(EVENT_RXSP)});
    ASSERT_EQ(PACKET_OK, d.status);
    ASSERT_EQ(2u, d.r->nbits);
    const BitRecord& q = d.r->bits[0];
    const BitRecord& c = d.r->bits[1];
    EXPECT_EQ(k.q_seg2_start, q.seg2_start);
    EXPECT_EQ(k.q_seg2_length, q.seg2_length);
    EXPECT_EQ(k.q_seg2_adjust, q.seg2_adjust);
    EXPECT_EQ(k.q_seg2_adjust_pos, q.seg2_adjust_pos);
    EXPECT_EQ(k.q_seg1_start, q.seg1_start);
    EXPECT_EQ(k.q_seg1_length, q.seg1_length);
    EXPECT_EQ(k.c_sync_start, c.sync_start);
    EXPECT_EQ(k.c_sync_length, c.sync_length);
    EXPECT_EQ(k.c_seg1_start, c.seg1_start);
    EXPECT_EQ(k.c_seg1_adjust, c.seg1_adjust);
    EXPECT_EQ(k.c_seg1_adjust_pos, c.seg1_adjust_pos);
}

// Each row: what the first word (state p at 16) does by itself, then the second (b at 24).
const BtlCase btl_cases[] = {
    // SEG2_INIT at 16 (P = SEG2: no seg1 length), SYNC at 24 after SEG2_INIT: adjust "?"
    {"sync_after_seg2_init", BTL_SEG2_INIT, BTL_SYNC, 16, 8, SEG_ADJUST_UNKNOWN, 0, 0, 0, 24, 0, 0, 0, 0},
    // SEG2 at 16 sets nothing; SYNC after SEG2: adjust NO, length from seg2_start (0)
    {"sync_after_seg2", BTL_SEG2, BTL_SYNC, 0, 24, SEG_ADJUST_NO, 0, 0, 0, 24, 0, 0, 0, 0},
    {"sync_no_adjust_after_seg2_early", BTL_SEG2_EARLY, BTL_SYNC_NO_ADJUST, 0, 24, SEG_ADJUST_YES, 24, 0, 0, 24, 0,
     0, 0, 0},
    {"sync_no_adjust_after_seg2_no_adjust", BTL_SEG2_NO_ADJUST, BTL_SYNC_NO_ADJUST, 0, 24, SEG_ADJUST_NO, 0, 0, 0,
     24, 0, 0, 0, 0},
    {"sync_no_adjust_after_seg1", BTL_SEG1, BTL_SYNC_NO_ADJUST, 0, 0, 0, 0, 0, 0, 24, 16, 16, 0, 0},
    // SYNC at 16, SEG1 at 24: sync length 8
    {"seg1_after_sync", BTL_SYNC, BTL_SEG1, 0, 16, SEG_ADJUST_NO, 0, 0, 0, 16, 8, 24, SEG_ADJUST_NO, 0},
    {"seg1_full_range_after_sync", BTL_SYNC, BTL_SEG1_FULL_RANGE, 0, 16, SEG_ADJUST_NO, 0, 0, 0, 16, 8, 24,
     SEG_ADJUST_NO, 0},
    {"seg1_no_adjust_after_sync_no_adjust", BTL_SYNC_NO_ADJUST, BTL_SEG1_NO_ADJUST, 0, 16, SEG_ADJUST_NO, 0, 0, 0,
     16, 8, 24, SEG_ADJUST_NO, 0},
    // SEG1 at 16 then SEG1_NO_ADJUST at 24: adjusted YES at 24
    {"seg1_no_adjust_after_seg1", BTL_SEG1, BTL_SEG1_NO_ADJUST, 0, 0, 0, 0, 0, 0, 0, 16, 16, SEG_ADJUST_YES, 24},
    {"seg1_no_adjust_after_seg1_late", BTL_SEG1_LATE, BTL_SEG1_NO_ADJUST, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     SEG_ADJUST_YES, 24},
    {"seg1_no_adjust_after_seg2_init", BTL_SEG2_INIT, BTL_SEG1_NO_ADJUST, 16, 8, SEG_ADJUST_UNKNOWN, 0, 0, 0, 0, 0,
     24, 0, 0},
    {"seg1_no_adjust_after_seg2", BTL_SEG2, BTL_SEG1_NO_ADJUST, 0, 24, SEG_ADJUST_YES, 24, 0, 0, 0, 0, 24, 0, 0},
    // the first SEG1_NO_ADJUST follows SEG2 (resync in SEG2), the second one does nothing
    {"seg1_no_adjust_after_itself", BTL_SEG1_NO_ADJUST, BTL_SEG1_NO_ADJUST, 0, 16, SEG_ADJUST_YES, 16, 0, 0, 0, 0,
     16, 0, 0},
    // SEG1_LATE_RESYNC takes the position of the word before it
    {"seg1_late_resync", BTL_SEG1_LATE, BTL_SEG1_LATE_RESYNC, 0, 0, 0, 0, 0, 0, 0, 0, 0, SEG_ADJUST_MAX, 16},
    // SEG2_INIT after SEG1_FULL_RANGE (at 16): the previous seg1 length is measured; its start
    // was 0, so it becomes btl_last_pos (16) first.
    {"seg2_init_after_seg1_full_range", BTL_SEG1_FULL_RANGE, BTL_SEG2_INIT, 24, 0, SEG_ADJUST_NO, 0, 16, 8, 0, 16,
     16, SEG_ADJUST_NO, 0},
    {"seg2_init_after_seg1", BTL_SEG1, BTL_SEG2_INIT, 24, 0, SEG_ADJUST_NO, 0, 0, 0, 0, 16, 16, SEG_ADJUST_NO, 0},
    {"seg2_init_after_late_resync", BTL_SEG1_LATE_RESYNC, BTL_SEG2_INIT, 24, 0, SEG_ADJUST_NO, 0, 16, 8, 0, 0, 0,
     SEG_ADJUST_MAX, 8},
    {"seg2_no_adjust", BTL_SEG2_INIT, BTL_SEG2_NO_ADJUST, 16, 0, SEG_ADJUST_NO, 0, 0, 0, 0, 0, 0, 0, 0},
    {"states_above_nine_change_nothing", BTL_RESET_MODE, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Rules, BtlRuleTest, testing::ValuesIn(btl_cases),
                         [](const testing::TestParamInfo<BtlCase>& i) { return std::string(i.param.name); });

TEST(SamplesDecode, BtlWordsBeforeTwoRecordsOnlyKeepTheState)
{
    prime_btl();
    // SEG1_FULL_RANGE at t = 8 with one record only: no effect, but P = 2 and btl_last_pos = 8
    // carry into the SEG2_INIT at 16, which then measures the previous seg1 from 8.
    Decode d({S(0, 0xFF), S(0, 0xFF), BSP(S_DLC, 0), BTL(BTL_SYNC), S(0, 0xFF), BTL(BTL_SEG1_FULL_RANGE),
              EV(EVENT_RXSP), BSP(S_DLC, 1), S(0, 0xFF), BTL(BTL_SEG2_INIT), EV(EVENT_RXSP)});
    ASSERT_EQ(PACKET_OK, d.status);
    const BitRecord& q = d.r->bits[0];
    EXPECT_EQ(0u, q.sync_start);
    EXPECT_EQ(0u, q.sync_length);
    EXPECT_EQ(8u, q.seg1_start);
    EXPECT_EQ(8u, q.seg1_length);
    EXPECT_EQ(16u, q.seg2_start);
}

TEST(SamplesDecode, BtlStateCarriesIntoTheNextPacket)
{
    prime_btl();
    Decode first({S(0, 0xFF), S(2, 0xFF), BTL(BTL_SEG2_INIT)}); // P = 7 at t = 16
    Decode d({S(0, 0xFF), S(0, 0xFF), BSP(S_DLC, 0), EV(EVENT_RXSP), BSP(S_DLC, 1), BTL(BTL_SYNC), EV(EVENT_RXSP)});
    ASSERT_EQ(PACKET_OK, d.status);
    EXPECT_EQ(uint32_t(SEG_ADJUST_UNKNOWN), d.r->bits[0].seg2_adjust); // SYNC after SEG2_INIT
}

TEST(SamplesDecode, EventPositionsKeepTheirOldContentWithoutTheirEvent)
{
    auto r = new_record();
    r->error_pos = 1234;
    r->full_pos = 99;
    ASSERT_EQ(PACKET_OK, parse(r.get(), packet_of(lead(3) + std::vector<uint16_t>{EV(EVENT_FULL | EVENT_LAST | EVENT_SAMPLING)})));
    EXPECT_EQ(1234u, r->error_pos);
    EXPECT_EQ(23u, r->full_pos);
    ASSERT_EQ(PACKET_OK, parse(r.get(), packet_of(lead(1) + std::vector<uint16_t>{EV(EVENT_ERROR)})));
    EXPECT_EQ(7u, r->error_pos);
    EXPECT_EQ(23u, r->full_pos);
}

TEST(SamplesDecode, SyncEventTakesTheLatestEdge)
{
    // 0x0F: a fall at 16 and a rise at 20; the later edge counts
    Decode d({S(0, 0xFF), S(0, 0xFF), BSP(S_DATA, 0), S(0, 0xFF), S(0, 0x0F), EV(EVENT_SYNC), EV(EVENT_RXSP)});
    ASSERT_EQ(PACKET_OK, d.status);
    EXPECT_EQ(20u, d.r->bits[0].sync_pos);
}

// ---- limits ---------------------------------------------------------------------------------

// n committed bits: a BSP word and an RXSP event each.
// Four leading words (last = 23), so that 1,024 bits end exactly at a unit without padding.
std::vector<uint16_t> committed_bits(uint32_t n)
{
    std::vector<uint16_t> w = lead(3);
    for (uint32_t i = 0; i < n; ++i) {
        w.push_back(BSP(S_DATA, i % 8));
        w.push_back(EV(EVENT_RXSP));
    }
    return w;
}

TEST(SamplesLimits, StuffWhenAllRecordsAreCommittedStopsWithMaxBits)
{
    // 1,023 bits, then a bit whose sample point is also a stuff bit: it commits the 1,024th
    // record, and its continuation would be record 1,024, past the array.
    auto r = new_record();
    std::vector<uint16_t> w = committed_bits(1023) +
                              std::vector<uint16_t>{BSP(S_CRC_SEQ, 2), EV(EVENT_RXSP | EVENT_STUFF | EVENT_ERROR),
                                                    S(0, 0xFF), EV(EVENT_END)};
    const std::vector<uint8_t> p = packet_of(w);
    EXPECT_EQ(PACKET_MAX_BITS_REACHED, parse(r.get(), p));
    EXPECT_EQ(1024u, r->nbits);
    EXPECT_EQ(uint32_t(CAN_FIELD_CRC), r->bits[1023].field); // not turned into a stuff bit
    EXPECT_EQ(127u, r->data_byte_count);                    // the words after bits[] are intact
    EXPECT_EQ(-1, r->fdf_bit);
    EXPECT_EQ(-1, r->crc_delim_bit);
    EXPECT_EQ(23u, r->error_pos); // the word's later flags still place their positions
    EXPECT_EQ(0u, r->end_pos);   // no further word was read
}

TEST(SamplesLimits, PayloadEndingAtTheThousandTwentyFourthCommitIsOk)
{
    auto r = new_record();
    EXPECT_EQ(PACKET_OK, parse(r.get(), packet_of(committed_bits(1024))));
    EXPECT_EQ(1024u, r->nbits);
    // Any further word after that is refused.
    EXPECT_EQ(PACKET_MAX_BITS_REACHED, parse(r.get(), packet_of(committed_bits(1024) + std::vector<uint16_t>{S(0, 0xFF)})));
    EXPECT_EQ(1024u, r->nbits);
}

TEST(SamplesLimits, TransitionsBeyondTheRunArrayGoIntoTheLastRun)
{
    // 0x55 alternates every sample: 8 transitions a word, 1,100 words = 8,800 transitions.
    std::vector<uint16_t> w = {S(0, 0xFF)};
    for (int i = 0; i < 1100; ++i)
        w.push_back(S(0, 0x55));
    w.push_back(BSP(S_DATA, 0));
    w.push_back(S(0, 0x00)); // the bus ends dominant...
    w.push_back(EV(EVENT_RXSP | EVENT_SYNC));
    w.push_back(BSP(S_DATA, 1));
    w.push_back(S(0, 0xFF)); // ...then recessive
    w.push_back(EV(EVENT_RXSP | EVENT_SYNC));
    auto r = new_record();
    ASSERT_EQ(PACKET_OK, parse(r.get(), packet_of(w)));
    EXPECT_EQ(8191u, r->edge_count);
    EXPECT_EQ(8u, r->samples_per_word); // the field after levels[] is intact
    EXPECT_EQ(80u, r->clock_mhz);
    uint64_t total = 0;
    for (uint32_t i = 0; i <= r->edge_count; ++i)
        total += r->levels[i].nsamples;
    EXPECT_EQ(1102u * 8u, total);
    const LevelRecord& tail = r->levels[8191];
    EXPECT_EQ(1102u * 8u, tail.start + tail.nsamples);
    // Bit values and edges still follow the bus.
    EXPECT_EQ(0, r->bits[0].value);
    EXPECT_EQ(1, r->bits[1].value);
    EXPECT_EQ(1100u * 8u, r->bits[0].sync_pos);
    EXPECT_EQ(1101u * 8u, r->bits[1].sync_pos);
}

TEST(SamplesLimits, CursorRunningOutWhileWordsAreDueReportsSampleCount)
{
    const std::vector<uint8_t> bytes = {0x01, 0x00, 0xFF, 0x7F, 0x00};
    auto r = new_record();
    r->samples_per_word = 8;
    r->payload_units = 1; // four words due, two and a half there
    buffer_init(bytes.data(), static_cast<int32_t>(bytes.size()));
    Output o = capture_output([&] { EXPECT_EQ(PACKET_SAMPLE_COUNT, samples_decode(r.get())); });
    EXPECT_TRUE(std::regex_search(o.err, std::regex(R"( \nError:  Samples count error {81} \[digital_samples\.cpp {6}:qqq {22}: {0,3}\d+\]\n )")))
        << o.err;
    EXPECT_NE(std::string::npos, o.err.find("Warning:  Buffer underflow -1"));
}

} // namespace
