// The decoder's state between words: commits, full records and the cursor, the samples per word,
// the record a stuff bit reuses, segment starts kept, runs opened over old contents, the trace.
#include "algo_test_util.h"

namespace {

std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first SAMPLES word (level only) and one counted cycle of level 1: last = 7.
const std::vector<uint16_t> lead = {S(0, 0xFF), S(0, 0xFF)};

// lead, two more cycles (last = 23), then n committed bits: a BSP word and an RXSP event each.
std::vector<uint16_t> committed_bits(uint32_t n)
{
    std::vector<uint16_t> w = lead + std::vector<uint16_t>{S(0, 0xFF), S(0, 0xFF)};
    for (uint32_t i = 0; i < n; ++i) {
        w.push_back(BSP(S_DATA, i % 8));
        w.push_back(EV(EVENT_RXSP));
    }
    return w;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(DecoderState, RxspOnACommittedRecordCommitsNothing)
{
    auto r = new_record();
    ASSERT_EQ(PACKET_OK, parse(r.get(), packet_of(lead + std::vector<uint16_t>{BSP(S_DLC, 1), S(0, 0xFF), EV(EVENT_RXSP),
                                                                                S(0, 0x00), EV(EVENT_RXSP | EVENT_TXSP),
                                                                                S(0, 0x00), EV(EVENT_RXSP),
                                                                                BSP(S_DLC, 2), EV(EVENT_RXSP)})));
    ASSERT_EQ(2u, r->nbits);
    // Further sample points, with and without TXSP, only sample the record again.
    EXPECT_EQ(0, r->bits[0].value);
    EXPECT_EQ(23u, r->bits[0].tx_sample_pos);
    EXPECT_EQ(31u, r->bits[0].rx_sample_pos);
    EXPECT_EQ(1, r->bits[0].index);
    EXPECT_EQ(2, r->bits[1].index); // the next BSP word opens record 1
}

TEST(DecoderState, AFullRecordReadsTheWordItRefuses)
{
    // After the 1,024th commit: the next word is read from the cursor, then refused.
    auto r = new_record();
    const std::vector<uint8_t> p = packet_of(committed_bits(1024) + std::vector<uint16_t>{S(0, 0xFF)});
    EXPECT_EQ(PACKET_MAX_BITS_REACHED, parse(r.get(), p));
    const int32_t read = 2 * (4 + 2 * 1024 + 1);
    EXPECT_EQ(static_cast<int32_t>(p.size()) - int32_t(PACKET_MIN_BYTES) - read, buffer_remaining());

    // A record that is full when the decoder starts refuses its first word, and nothing else
    // changes but the first run.
    for (uint32_t nbits : {1024u, 5000u}) {
        SCOPED_TRACE(nbits);
        r = new_record();
        r->nbits = nbits;
        r->samples_per_word = 8;
        r->payload_units = 1;
        r->levels[0].nsamples = 77;
        r->edge_count = 3;
        const uint16_t words[4] = {S(0, 0xFF), S(1, 0x0F), BSP(S_DLC), EV(EVENT_RXSP | EVENT_START)};
        buffer_init(reinterpret_cast<const uint8_t*>(words), sizeof words);
        EXPECT_EQ(PACKET_MAX_BITS_REACHED, samples_decode(r.get()));
        EXPECT_EQ(static_cast<int32_t>(sizeof words) - 2, buffer_remaining());
        EXPECT_EQ(nbits, r->nbits);
        EXPECT_EQ(0u, r->edge_count);
        EXPECT_EQ(0u, r->levels[0].nsamples);
        EXPECT_EQ(0u, r->levels[0].flags);
        EXPECT_EQ(0u, r->start_pos);
    }
}

TEST(DecoderState, SamplesPerWordOtherThanTenDecodeAsEight)
{
    struct Case {
        uint32_t spw;
        uint32_t edge; // where the fall of S(2, 0xF0) lands
    };
    // 8: 16 repeated samples and four ones; 10: 20 repeated samples and six ones (0xF0 expands to
    // 1,1,1,1,1,1,0,0,0,0).
    const Case cases[] = {{8, 20}, {0, 20}, {9, 20}, {16, 20}, {0xFFFFFFFFu, 20}, {10, 26}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.spw);
        auto r = new_record();
        r->samples_per_word = k.spw;
        r->payload_units = 1;
        const uint16_t words[4] = {S(0, 0xFF), S(2, 0xF0), EV(0), EV(0)};
        buffer_init(reinterpret_cast<const uint8_t*>(words), sizeof words);
        ASSERT_EQ(PACKET_OK, samples_decode(r.get()));
        ASSERT_EQ(1u, r->edge_count);
        EXPECT_EQ(1u, r->levels[0].flags);
        EXPECT_EQ(k.edge, r->levels[0].nsamples);
        EXPECT_EQ(k.edge, r->levels[1].start);
        EXPECT_EQ(4u, r->levels[1].nsamples);
    }
}

TEST(DecoderState, RelabellingTheRecordThatAStuffBitReusedEndsItBeforeItsStart)
{
    // The STUFF flag on the uncommitted record 0 makes it its own previous record; the BSP word
    // that relabels it then sets its end from its new start.
    auto r = new_record();
    ASSERT_EQ(PACKET_OK, parse(r.get(), packet_of(lead + std::vector<uint16_t>{BSP(S_DATA, 3), S(0, 0xFF), EV(EVENT_STUFF),
                                                                                S(0, 0xFF), BSP(S_IDE), S(0, 0xFF),
                                                                                EV(EVENT_RXSP)})));
    ASSERT_EQ(1u, r->nbits);
    const BitRecord& b = r->bits[0];
    EXPECT_EQ(uint32_t(CAN_FIELD_IDE), b.field);
    EXPECT_EQ(16u, b.start);
    EXPECT_EQ(15u, b.end);
    EXPECT_EQ(1, b.value);
}

TEST(DecoderState, Seg2InitKeepsASeg1StartAlreadySet)
{
    prime_btl();
    // Bit 1: SEG1 at 8, a late edge adjusts it at 16; bit 2's SEG2_INIT at 24 measures bit 1's
    // SEG1 from its own start, not from the adjustment.
    auto r = new_record();
    ASSERT_EQ(PACKET_OK, parse(r.get(), packet_of(lead + std::vector<uint16_t>{BSP(S_DLC, 0), EV(EVENT_RXSP), BSP(S_DLC, 1),
                                                                                S(0, 0xFF), BTL(BTL_SEG1), S(0, 0xFF),
                                                                                BTL(BTL_SEG1_NO_ADJUST), EV(EVENT_RXSP),
                                                                                BSP(S_DLC, 2), S(0, 0xFF),
                                                                                BTL(BTL_SEG2_INIT), EV(EVENT_RXSP)})));
    ASSERT_EQ(3u, r->nbits);
    const BitRecord& b = r->bits[1];
    EXPECT_EQ(8u, b.sync_length);
    EXPECT_EQ(8u, b.seg1_start);
    EXPECT_EQ(uint32_t(SEG_ADJUST_YES), b.seg1_adjust);
    EXPECT_EQ(16u, b.seg1_adjust_pos);
    EXPECT_EQ(24u, b.seg2_start);
    EXPECT_EQ(16u, b.seg1_length);
}

TEST(DecoderState, RunsOpenedOverAnOldRecordAreClean)
{
    auto r = new_record();
    std::memset(r.get(), 0xA5, sizeof *r);
    // From level 1: 0xAA has seven changes, 0x0F one, 24 ones then 0x00 one, 0xF0 two.
    ASSERT_EQ(PACKET_OK, parse(r.get(), packet_of(lead + std::vector<uint16_t>{S(1, 0xAA), S(0, 0x0F), S(3, 0x00),
                                                                                S(0, 0xF0)})));
    ASSERT_EQ(11u, r->edge_count);
    uint32_t at = 0;
    for (uint32_t i = 0; i <= r->edge_count; ++i) {
        SCOPED_TRACE(i);
        const LevelRecord& l = r->levels[i];
        EXPECT_EQ(i % 2 == 0 ? 1u : 0u, l.flags); // value only: no ringing or spiking
        EXPECT_EQ(at, l.start);
        EXPECT_EQ(0u, l.alt_start);
        EXPECT_EQ(0u, l.alt_nsamples);
        at += l.nsamples;
    }
    EXPECT_EQ(8u + 16u + 8u + 32u + 8u, at);
    EXPECT_EQ(0xA5A5A5A5u, r->levels[12].start); // nothing past the last run is written
}

TEST(DecoderState, TraceShowsTheBtlStateBeforeEachWordAndStopsAtTheRefusedWord)
{
    prime_btl(); // RESET_MODE at 0
    auto r = new_record();
    samples_set_trace(1);
    std::string out = capture_output([&] {
                          parse(r.get(), packet_of(lead + std::vector<uint16_t>{BSP(S_DLC), BTL(BTL_SEG1), S(0, 0xFF),
                                                                                 BTL(BTL_SEG2_INIT)}));
                      }).out;
    const std::string full = capture_output([&] {
                                 parse(r.get(), packet_of(committed_bits(1024) + std::vector<uint16_t>{S(0, 0xFF)}));
                             }).out;
    samples_set_trace(0);
    EXPECT_NE(std::string::npos, out.find("BTL:   SEG1                     [RX         RESET_MODE            0]\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("BTL:   SEG2_INIT                [RX         SEG1                  0]\n"))
        << out;
    // Every word up to the 1,024th commit, but not the word refused after it.
    EXPECT_EQ(1024u, count(full, "EVENT:  RXSP"));
    EXPECT_EQ(4u, count(full, "|    8 --------\n"));
}

} // namespace
