// The decoder against the straightforward decoder, bit for bit: the whole record (from the same
// stale contents), the status, the cursor, the output and the bit-timing state carried to the next
// packet. Captures of random frames at every bit timing, and random word streams with long runs of
// equal words, noise, full records and short payloads.
#include "algo_test_util.h"

#include <random>
#include <regex>

#include "reference_decoder.h"

namespace {

struct Outcome {
    PacketStatus status;
    const uint8_t* next;
    int32_t left;
    std::string out, err;
};

// The packet entry with the straightforward decoder in place of the library's.
PacketStatus straightforward_parse(DigitalSamples* r, const std::vector<uint8_t>& p)
{
    const PacketStatus st = analyzer_packet_header(r, p.data(), static_cast<int32_t>(p.size()));
    return st != PACKET_OK ? st : straightforward_decode(r);
}

// The diagnostic line names its source file and line: the same report from either decoder.
std::string without_source(const std::string& err)
{
    return std::regex_replace(err, std::regex(R"(\[[a-z_]+\.cpp *:qqq *: *\d+\])"), "[source]");
}

template <class F>
Outcome run(F&& decode)
{
    Outcome o;
    const Output text = capture_output([&] { o.status = decode(); });
    o.next = buffer_cursor.next;
    o.left = buffer_cursor.left;
    o.out = text.out;
    o.err = without_source(text.err);
    return o;
}

// Both decoders start from the same bit-timing state and the same stale record contents.
class DecoderEquivalence : public testing::Test {
protected:
    void SetUp() override
    {
        prime_btl();
        straightforward_set_btl(BTL_RESET_MODE, 0);
        std::mt19937 rng(41);
        for (size_t i = 0; i < sizeof *stale; ++i)
            reinterpret_cast<uint8_t*>(stale.get())[i] = static_cast<uint8_t>(rng());
        std::memcpy(mine.get(), stale.get(), sizeof *stale);
        std::memcpy(theirs.get(), stale.get(), sizeof *stale);
    }

    // Decodes one packet with both; records carry over from packet to packet as in a read loop.
    ::testing::AssertionResult same(const std::vector<uint8_t>& packet)
    {
        const Outcome want = run([&] { return straightforward_parse(theirs.get(), packet); });
        const Outcome got = run([&] { return parse(mine.get(), packet); });
        if (want.status != got.status)
            return ::testing::AssertionFailure() << "status " << got.status << ", want " << want.status;
        if (want.next != got.next || want.left != got.left)
            return ::testing::AssertionFailure() << "cursor left " << got.left << ", want " << want.left;
        if (want.out != got.out || want.err != got.err)
            return ::testing::AssertionFailure() << "output\n" << got.out << got.err << "\nwant\n" << want.out << want.err;
        const uint8_t* a = reinterpret_cast<const uint8_t*>(mine.get());
        const uint8_t* b = reinterpret_cast<const uint8_t*>(theirs.get());
        for (size_t i = 0; i < sizeof(DigitalSamples); ++i)
            if (a[i] != b[i])
                return ::testing::AssertionFailure() << "record differs at byte " << i << " (levels at "
                                                     << offsetof(DigitalSamples, levels) << ", bits at "
                                                     << offsetof(DigitalSamples, bits) << ")";
        return ::testing::AssertionSuccess();
    }

    // A packet that shows the carried bit-timing state in its bit records.
    ::testing::AssertionResult same_carried_state()
    {
        std::vector<uint16_t> w = {S(0, 0xFF), S(3, 0xFF), BSP(S_DLC, 1), EV(EVENT_RXSP), BSP(S_DLC, 2), S(1, 0xFF)};
        for (uint32_t b = 0; b < 16; ++b)
            w.push_back(BTL(b));
        return same(packet_of(w));
    }

    std::unique_ptr<DigitalSamples> stale = new_record(), mine = new_record(), theirs = new_record();
};

struct Timing {
    const char* what;
    WaveBitTiming nominal, data;
};

// Bit timings in analyzer clock cycles (80 MHz): classic rates and CAN FD data phases.
const Timing timings[] = {
    {"125k", {8, 63, 16, 16}, {1, 29, 10, 10}},  {"250k", {4, 63, 16, 16}, {1, 29, 10, 10}},
    {"500k/2M", {2, 63, 16, 16}, {1, 29, 10, 10}}, {"500k/4M", {2, 63, 16, 16}, {1, 14, 5, 5}},
    {"800k/2M", {1, 79, 20, 20}, {2, 14, 5, 5}},  {"1M/4M", {1, 63, 16, 16}, {1, 14, 5, 5}},
    {"1M/5M", {1, 63, 16, 16}, {1, 11, 4, 4}},    {"1M/8M", {1, 59, 20, 10}, {1, 7, 2, 2}},
};

TEST_F(DecoderEquivalence, CapturesAtEveryTiming)
{
    std::mt19937 rng(7);
    for (const Timing& t : timings) {
        for (uint32_t spw : {8u, 10u}) {
            for (int k = 0; k < 12; ++k) {
                WaveFrame f;
                f.ide = rng() % 2;
                f.id = f.ide ? rng() & 0x1FFFFFFF : rng() & 0x7FF;
                f.fdf = k % 3 != 0;
                f.brs = f.fdf && k % 3 == 2;
                f.esi = f.fdf && rng() % 4 == 0;
                f.rtr = !f.fdf && rng() % 5 == 0;
                f.dlc = static_cast<uint8_t>(rng() % (f.fdf ? 16 : 9));
                for (uint8_t& b : f.data)
                    b = static_cast<uint8_t>(rng());
                // Disturbances now and then: an error flag, no acknowledge, overload frames.
                if (k == 4)
                    f.error_flag_at = static_cast<int32_t>(10 + rng() % 60);
                f.no_ack = k == 7;
                f.overload_frames = k == 10 ? 2 : 0;
                WaveConfig cfg;
                cfg.samples_per_word = spw;
                cfg.nominal = t.nominal;
                cfg.data = t.data;
                cfg.skew_ppm = static_cast<int32_t>(rng() % 2001) - 1000;
                cfg.noise = k % 4 == 3 ? 1e-4 * (1 + rng() % 20) : 0.0;
                cfg.seed = rng();
                cfg.packet_type = k == 5 ? (spw == 10 ? 6 : 3 + rng() % 2) : 0;
                cfg.max_packet_bytes = k == 8 ? 600 : 8192;
                const WaveCapture c = wave_capture(f, cfg);
                for (size_t i = 0; i < c.analysis.packets.size(); ++i)
                    ASSERT_TRUE(same(c.analysis.packets[i].bytes))
                        << t.what << " spw " << spw << " frame " << k << " packet " << i;
            }
            ASSERT_TRUE(same_carried_state()) << t.what;
        }
    }
}

// Random words of every kind; `runs` repeats words many times over, as idle buses and long runs
// of one level give them.
std::vector<uint16_t> random_words(std::mt19937& rng, size_t n, bool runs)
{
    std::vector<uint16_t> w;
    while (w.size() < n) {
        uint16_t word;
        const uint32_t kind = rng() % 16;
        if (kind < 7) { // SAMPLES: mostly one level, sometimes edges
            const uint32_t bits = rng() % 3 == 0 ? rng() & 0xFF : (rng() % 2 ? 0xFF : 0x00);
            word = S(rng() % 3 == 0 ? 127 : rng() & 0x7F, bits);
        } else if (kind < 10) {
            word = static_cast<uint16_t>(0x8000 | (rng() & 0x3FFF)); // BSP
        } else if (kind < 13) {
            word = static_cast<uint16_t>(0xC000 | (rng() & 0x1FFF)); // BTL
        } else {
            const uint32_t common[] = {EVENT_RXSP | EVENT_TXSP, EVENT_RXSP, EVENT_SYNC, EVENT_STUFF | EVENT_RXSP, 0};
            word = EV(rng() % 3 == 0 ? rng() & 0x1FFF : common[rng() % 5]);
        }
        const size_t times = runs && rng() % 4 == 0 ? 1 + rng() % 600 : 1;
        w.insert(w.end(), times, word);
    }
    w.resize(n);
    return w;
}

TEST_F(DecoderEquivalence, RandomWordStreams)
{
    std::mt19937 rng(99);
    for (int k = 0; k < 300; ++k) {
        const bool runs = k % 2 == 1;
        const size_t n = rng() % 4 == 0 ? rng() % 40 : 100 + rng() % 4000;
        const std::vector<uint16_t> words = random_words(rng, n, runs);
        const uint32_t type = k % 5 == 0 ? 6 : 1;
        ASSERT_TRUE(same(packet_of(words, type))) << "stream " << k;
        if (k % 50 == 0) {
            ASSERT_TRUE(same_carried_state()) << "stream " << k;
        }
    }
}

// The words of real bits with one word in a few hundred changed, dropped or doubled: every way
// out of the usual shape of a bit, at every place in it.
TEST_F(DecoderEquivalence, BitsWithWordsOutOfShape)
{
    std::mt19937 rng(23);
    const uint16_t odd[] = {BTL(BTL_SYNC_NO_ADJUST), BTL(BTL_SEG1_NO_ADJUST), BTL(BTL_SEG1), BTL(BTL_SEG2_EARLY),
                            BTL(BTL_SEG1_LATE_RESYNC), BTL(BTL_RESET_MODE), EV(EVENT_RXSP), EV(EVENT_SYNC),
                            EV(EVENT_RXSP | EVENT_TXSP | EVENT_STUFF), EV(EVENT_RXSP | EVENT_ERROR), EV(0),
                            BSP(S_RECEIVE_SOF), BSP(S_R0_FDF), BSP(S_CRC_DELIM), BSP(50, 3), BSP(S_DATA, 7),
                            S(0, 0x0F), S(127, 0xFF), S(0, 0xAA)};
    for (int k = 0; k < 48; ++k) {
        const Timing& t = timings[k % (sizeof timings / sizeof timings[0])];
        const uint32_t spw = k % 3 == 0 ? 10 : 8;
        WaveFrame f;
        f.id = rng() & 0x7FF;
        f.fdf = k % 2 == 0;
        f.brs = f.fdf;
        f.dlc = static_cast<uint8_t>(f.fdf ? 8 + rng() % 8 : rng() % 9);
        for (uint8_t& b : f.data)
            b = static_cast<uint8_t>(rng());
        WaveConfig cfg;
        cfg.samples_per_word = spw;
        cfg.nominal = t.nominal;
        cfg.data = t.data;
        cfg.skew_ppm = static_cast<int32_t>(rng() % 1001) - 500;
        std::vector<uint16_t> words = wave_capture(f, cfg).analysis.words;
        // The other state of each BTL word the shape allows, throughout.
        for (uint16_t& w : words) {
            if (k % 4 == 1 && w == BTL(BTL_SEG1_FULL_RANGE))
                w = BTL(BTL_SEG1);
            if (k % 4 == 2 && w == BTL(BTL_SYNC))
                w = BTL(BTL_SYNC_NO_ADJUST);
        }
        for (size_t at = 20 + rng() % 200; at < words.size(); at += 1 + rng() % 300) {
            switch (rng() % 4) {
            case 0: words[at] = odd[rng() % (sizeof odd / sizeof odd[0])]; break;
            case 1: words[at] = static_cast<uint16_t>(rng()); break;
            case 2: words.erase(words.begin() + static_cast<std::ptrdiff_t>(at)); break;
            default: words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), words[at]); break;
            }
        }
        for (size_t from = 0; from < words.size(); from += 3000) {
            const std::vector<uint16_t> part(words.begin() + static_cast<std::ptrdiff_t>(from),
                                             words.begin() + static_cast<std::ptrdiff_t>(std::min(words.size(), from + 3000)));
            ASSERT_TRUE(same(packet_of(part, spw == 10 ? 6 : 1))) << t.what << " stream " << k << " from " << from;
        }
    }
}

// How usual_bit draws a bit: the repeats of its SAMPLES words (-1: random ones, 0-2, 0-19 and
// 0-3), whether its last SAMPLES word always changes the level (else in one bit of two) and
// whether, in one bit of four, its SYNC or SEG1 SAMPLES word changes it too.
struct BitStyle {
    int sync = -1, seg1 = -1, seg2 = -1;
    bool always_change = false;
    bool early_change = false;
    bool stuff = true; // a stuff bit one time in six
};

// The words of one bit in its usual shape at the level, with now and then an EVENT SYNC after the
// SYNC word and a stuff bit; the SAMPLES words keep the level (at spw samples a word) but the
// last, which may change it once, and with early_change the SYNC or SEG1 one. Returns the level
// after the bit.
uint32_t usual_bit(std::mt19937& rng, std::vector<uint16_t>& w, uint32_t level, uint32_t spw = 8,
                   BitStyle style = BitStyle())
{
    // Explicit bits that keep the level, and that change it halfway, at 8 and 10 samples a word.
    auto keep = [&] { return level ? 0xFFu : (spw == 10 ? 0x76u : 0x00u); };
    auto change = [&] { return spw == 10 ? (level ? 0xE6u : 0x67u) : (level ? 0xF0u : 0x0Fu); };
    auto repeat = [&](int fixed, uint32_t random_below) {
        return fixed >= 0 ? static_cast<uint32_t>(fixed) : rng() % random_below;
    };
    // A SAMPLES word that keeps the level, or changes it when `flip`.
    auto samples = [&](uint32_t r, bool flip) {
        w.push_back(S(r, flip ? change() : keep()));
        level = (w.back() >> 7) & 1; // the word's last sample
    };
    const uint32_t early = style.early_change && rng() % 4 == 0 ? 1 + rng() % 2 : 0; // 1 SYNC, 2 SEG1
    w.push_back(BTL(rng() % 2)); // SYNC or SYNC_NO_ADJUST
    if (rng() % 4 == 0)
        w.push_back(EV(EVENT_SYNC));
    samples(repeat(style.sync, 3), early == 1);
    w.push_back(BTL(BTL_SEG1_FULL_RANGE + rng() % 2));
    samples(repeat(style.seg1, 20), early == 2);
    if (style.stuff && rng() % 6 == 0) {
        w.push_back(EV(EVENT_RXSP | EVENT_TXSP | EVENT_STUFF));
    } else {
        w.push_back(EV(EVENT_RXSP | EVENT_TXSP));
        w.push_back(BSP(rng() % 2 ? S_DATA : S_CRC_SEQ, rng() % 8));
    }
    w.push_back(BTL(BTL_SEG2_INIT));
    w.push_back(BTL(BTL_SEG2));
    samples(repeat(style.seg2, 4), style.always_change || rng() % 2 == 0);
    return level;
}

// Words that bring the decoder into bits of the usual shape at level 1: committed bits, BTL
// words of every state and order, and SEG2.
std::vector<uint16_t> usual_bits_entry(std::mt19937& rng, bool pending)
{
    std::vector<uint16_t> w = {S(0, 0xFF), S(2, 0xFF)};
    for (uint32_t i = 0; i < 2 + rng() % 3; ++i) {
        w.push_back(BSP(S_DATA, i));
        w.push_back(S(1, 0xFF));
        w.push_back(EV(EVENT_RXSP | EVENT_TXSP));
    }
    if (pending)
        w.push_back(BSP(S_DLC, 1)); // a current record not committed yet
    for (uint32_t i = 0; i < 1 + rng() % 4; ++i) {
        w.push_back(BTL(rng() % 12));
        if (rng() % 2)
            w.push_back(S(rng() % 3, 0xFF));
    }
    w.push_back(BTL(BTL_SEG2));
    w.push_back(S(0, 0xFF));
    return w;
}

// Bits in their usual shape right after BTL words of every state and order, so that the records
// they go on with hold whatever the rules left there.
TEST_F(DecoderEquivalence, UsualBitsAfterAnyRules)
{
    std::mt19937 rng(31);
    for (int k = 0; k < 400; ++k) {
        std::vector<uint16_t> w = usual_bits_entry(rng, k % 3 == 0);
        uint32_t level = 1;
        for (uint32_t i = 0; i < 2 + rng() % 6; ++i)
            level = usual_bit(rng, w, level);
        w.push_back(static_cast<uint16_t>(rng()));
        ASSERT_TRUE(same(packet_of(w, k % 5 == 0 ? 6 : 1))) << "stream " << k;
    }
}

// Long runs of bits in their usual shape, of one bit timing or of a new one each bit, at 8 and
// 10 samples a word: past the 1,024 bit records, into the last runs after thousands of them, and
// up to a payload that ends right after a bit.
TEST_F(DecoderEquivalence, UsualBitsUpToTheLimits)
{
    std::mt19937 rng(77);
    for (uint32_t spw : {8u, 10u}) {
        const uint32_t type = spw == 10 ? 6 : 1;
        for (const BitStyle style : {BitStyle{0, 6, 1, false}, BitStyle{}, BitStyle{2, 12, 3, true},
                                     BitStyle{-1, -1, -1, false, true}}) {
            std::vector<uint16_t> w = usual_bits_entry(rng, false);
            for (uint32_t i = 0, level = 1; i < 1100; ++i)
                level = usual_bit(rng, w, level, spw, style);
            ASSERT_TRUE(same(packet_of(w, type))) << "past the bit records, spw " << spw;

            // Two edges a word (a dip to 0) up to some 400 runs short of the limit.
            w = {S(0, 0xFF)};
            w.insert(w.end(), 3900, S(0, spw == 10 ? 0x67 : 0x0F));
            const std::vector<uint16_t> entry = usual_bits_entry(rng, false);
            w.insert(w.end(), entry.begin() + 1, entry.end());
            for (uint32_t i = 0, level = 1; i < 1000; ++i)
                level = usual_bit(rng, w, level, spw, style);
            ASSERT_TRUE(same(packet_of(w, type))) << "into the last runs, spw " << spw;

            for (int n = 0; n < 8; ++n) {
                w = usual_bits_entry(rng, n % 2 == 0);
                uint32_t level = 1;
                do
                    level = usual_bit(rng, w, level, spw, style);
                while (w.size() % 4 != 0); // no padding after the last word
                ASSERT_TRUE(same(packet_of(w, type))) << "ending with a bit, spw " << spw;
            }
        }
    }
}

// A bit in its usual shape at the level whose SYNC or SEG1 SAMPLES word carries the explicit
// samples s, its other SAMPLES words keeping the level they follow; its last SAMPLES word goes to
// `after`. Returns `after`.
uint32_t bit_with_samples(std::vector<uint16_t>& w, uint32_t spw, uint32_t level, bool in_seg1, uint32_t s,
                          uint32_t after)
{
    auto keep = [&](uint32_t l) { return l ? 0xFFu : (spw == 10 ? 0x76u : 0x00u); };
    w.push_back(BTL(BTL_SYNC));
    w.push_back(S(1, in_seg1 ? keep(level) : s));
    const uint32_t l = in_seg1 ? level : (s & 1); // a word's last sample is its bit 0
    w.push_back(BTL(BTL_SEG1_FULL_RANGE));
    w.push_back(S(5, in_seg1 ? s : keep(l)));
    w.push_back(EV(EVENT_RXSP | EVENT_TXSP));
    w.push_back(BSP(S_DATA, 3));
    w.push_back(BTL(BTL_SEG2_INIT));
    w.push_back(BTL(BTL_SEG2));
    w.push_back(S(1, keep(after)));
    return after;
}

// Every explicit value in the SYNC and the SEG1 SAMPLES word of a bit, at either level and at 8 and
// 10 samples a word: only the values whose samples all equal the level let the bit be taken whole.
TEST_F(DecoderEquivalence, EverySampleValueAtSyncAndSeg1)
{
    std::mt19937 rng(13);
    for (uint32_t spw : {8u, 10u}) {
        for (uint32_t level : {0u, 1u}) {
            for (bool in_seg1 : {false, true}) {
                for (uint32_t s = 0; s < 256; ++s) {
                    std::vector<uint16_t> w = usual_bits_entry(rng, false);
                    uint32_t l = bit_with_samples(w, spw, 1, false, 0xFF, level);
                    l = bit_with_samples(w, spw, l, false, level ? 0xFF : (spw == 10 ? 0x76 : 0x00), l);
                    l = bit_with_samples(w, spw, l, in_seg1, s, rng() % 2);
                    l = bit_with_samples(w, spw, l, false, l ? 0xFF : (spw == 10 ? 0x7E : 0x00), l);
                    ASSERT_TRUE(same(packet_of(w, spw == 10 ? 6 : 1)))
                        << "spw " << spw << ", level " << level << (in_seg1 ? ", SEG1 " : ", SYNC ") << s;
                }
            }
        }
    }
}

// Whole bits up to the end of the payload, cut after every unit: the words of a partial unit after
// it are in the buffer but not in the payload, and a bit they would complete is not taken whole.
TEST_F(DecoderEquivalence, WholeBitsUpToTheEndOfThePayload)
{
    std::mt19937 rng(17);
    for (uint32_t spw : {8u, 10u}) {
        std::vector<uint16_t> w = usual_bits_entry(rng, false);
        for (uint32_t i = 0, level = 1; i < 40; ++i)
            level = usual_bit(rng, w, level, spw, BitStyle{0, 2, 0, false, false, false});
        for (size_t units = 1; 4 * units + 3 <= w.size(); ++units) {
            for (size_t beyond = 1; beyond <= 3; ++beyond) {
                std::vector<uint8_t> p = packet_of(std::vector<uint16_t>(w.begin(), w.begin() + 4 * units), spw == 10 ? 6 : 1);
                for (size_t k = 0; k < beyond; ++k) {
                    p.push_back(static_cast<uint8_t>(w[4 * units + k]));
                    p.push_back(static_cast<uint8_t>(w[4 * units + k] >> 8));
                }
                ASSERT_TRUE(same(p)) << "spw " << spw << ", " << units << " units and " << beyond << " words";
            }
        }
    }
}

TEST_F(DecoderEquivalence, LimitsOfTheRecord)
{
    std::mt19937 rng(5);
    // Thousands of edges: the runs' limit; more than 1,024 committed bits, with and without stuff
    // flags; a payload that claims more words than the packet holds.
    std::vector<uint16_t> edges = {S(0, 0xFF)};
    for (int i = 0; i < 3000; ++i)
        edges.push_back(S(rng() % 2, rng() & 0xFF));
    edges.push_back(EV(EVENT_RXSP | EVENT_SYNC | EVENT_HSYNC));
    ASSERT_TRUE(same(packet_of(edges)));
    ASSERT_TRUE(same(packet_of(edges, 6)));

    // Whole bits without a break up to the last record, from every offset of a run's start.
    for (uint32_t spw : {8u, 10u}) {
        for (uint32_t lead = 0; lead < 12; ++lead) {
            std::vector<uint16_t> w = usual_bits_entry(rng, false);
            for (uint32_t i = 0; i < lead; ++i) // committed bits before the run
                w.insert(w.begin() + 2, {BSP(S_DATA, i % 8), S(1, 0xFF), EV(EVENT_RXSP | EVENT_TXSP)});
            for (uint32_t i = 0, level = 1; i < 1040; ++i)
                level = usual_bit(rng, w, level, spw, BitStyle{1, 3, 1, false, false, false});
            ASSERT_TRUE(same(packet_of(w, spw == 10 ? 6 : 1))) << "spw " << spw << ", " << lead << " bits before";
        }
    }

    for (uint32_t stuff_at : {0u, 1023u, 1024u, 1030u}) {
        std::vector<uint16_t> bits = {S(0, 0xFF), S(2, 0xFF)};
        for (uint32_t i = 0; i < 1100; ++i) {
            bits.push_back(BSP(S_DATA, i % 8));
            bits.push_back(S(0, i % 3 ? 0xFF : 0x0F));
            bits.push_back(EV(i == stuff_at ? EVENT_RXSP | EVENT_STUFF : EVENT_RXSP | EVENT_TXSP));
            bits.push_back(BTL(i % 11));
        }
        ASSERT_TRUE(same(packet_of(bits))) << stuff_at;
    }

    // Type words before the payload.
    for (uint32_t type : {3u, 4u}) {
        ASSERT_TRUE(same(packet_of(random_words(rng, 64, true), type))) << type;
    }
    // Cut short: the cursor runs out while words are due.
    auto r = new_record();
    for (int32_t cut : {0, 1, 2, 7, 64}) {
        const uint16_t words[8] = {S(0, 0xFF), S(5, 0x0F), BSP(S_DLC), EV(EVENT_RXSP), BTL(BTL_SYNC), S(1, 0), EV(0), EV(0)};
        for (DigitalSamples* rec : {mine.get(), theirs.get()}) {
            rec->samples_per_word = 8;
            rec->payload_units = 2 + static_cast<uint32_t>(cut % 3);
            rec->nbits = cut == 7 ? 1024 : 0;
        }
        const Outcome want = run([&] {
            buffer_init(reinterpret_cast<const uint8_t*>(words), static_cast<int32_t>(std::min<int32_t>(cut, 16)));
            return straightforward_decode(theirs.get());
        });
        const Outcome got = run([&] {
            buffer_init(reinterpret_cast<const uint8_t*>(words), static_cast<int32_t>(std::min<int32_t>(cut, 16)));
            return samples_decode(mine.get());
        });
        EXPECT_EQ(want.status, got.status) << cut;
        EXPECT_EQ(want.left, got.left) << cut;
        EXPECT_EQ(want.err, got.err) << cut;
        EXPECT_EQ(0, std::memcmp(mine.get(), theirs.get(), sizeof(DigitalSamples))) << cut;
    }
}

} // namespace
