// Frames through the waveform source and back through the packet parser and decoder: header
// fields, level runs, bit labels, values, positions and bit-timing segments.
#include "algo_test_util.h"
#include "reference_decoder.h"

#include <algorithm>

namespace {

// Committed bit records of every packet, positions made global, with what each packet showed.
struct Decoded {
    std::vector<BitRecord> bits;
    std::vector<size_t> packet; // packet of each bit
    std::vector<bool> first_in_packet;
    std::vector<int32_t> fdf_bit, crc_delim_bit; // per packet, global bit numbers or -1
    // One entry per packet, in global samples; 0xFFFFFFFF means the packet has no such position.
    std::vector<uint32_t> sof_pos, trigger_pos, error_pos;
    std::vector<PacketStatus> status;
    // Stays null when the capture has no packets, so check status before using it.
    std::unique_ptr<DigitalSamples> last; // record of the last packet
};

// Decodes every packet and checks its level runs against the samples it covers.
Decoded decode_capture(const WaveCapture& cap, const WaveConfig& cfg, bool exact_samples = true)
{
    Decoded d;
    const auto& packets = cap.analysis.packets;
    for (size_t p = 0; p < packets.size(); ++p) {
        auto r = new_record();
        // Preset to a marker, so that a packet without the event can be told from one with it at
        // sample 0. The marker is carried over unchanged below, without the packet's base.
        r->sof_pos = r->trigger_pos = r->error_pos = 0xFFFFFFFF;
        const PacketStatus st = parse(r.get(), packets[p].bytes);
        d.status.push_back(st);
        EXPECT_EQ(PACKET_OK, st) << "packet " << p;
        const uint32_t base = packets[p].first_sample;
        EXPECT_EQ(cfg.samples_per_word, r->samples_per_word);
        // Compares two truth values: the last packet must end at its final sample, and for the
        // others it is enough that end_pos is zero or some other position.
        EXPECT_EQ(p + 1 == packets.size(), r->end_pos != 0 && r->end_pos == packets[p].samples - 1) << p;
        // The start is reported at the last sample of the first word, so 7 at 8 samples per word.
        EXPECT_EQ(cfg.samples_per_word - 1, r->start_pos) << p;
        if (p + 1 < packets.size()) {
            EXPECT_EQ(packets[p].samples - 1, r->full_pos) << p;
            EXPECT_EQ(0u, r->done) << p;
        }

        // Level runs: contiguous from 0, covering the packet, equal to the samples.
        uint32_t at = 0;
        // The bound is inclusive because edge_count edges separate edge_count + 1 runs.
        for (uint32_t i = 0; i <= r->edge_count; ++i) {
            const LevelRecord& l = r->levels[i];
            EXPECT_EQ(at, l.start) << "packet " << p << " run " << i;
            if (i > 0) {
                // Neighbouring runs must differ in level; two equal ones would mean an edge that
                // is not there.
                EXPECT_NE(level_value(&r->levels[i - 1]), level_value(&l));
            }
            if (exact_samples) {
                // Run starts count from the packet's first sample, hence the base. The second
                // bound stops the comparison where the rendered signal ends, even if the run goes
                // on.
                for (uint32_t k = 0; k < l.nsamples && base + l.start + k < cap.signal.samples.size(); ++k) {
                    if (cap.signal.samples[base + l.start + k] != level_value(&l)) {
                        ADD_FAILURE() << "packet " << p << " run " << i << " sample " << l.start + k;
                        // One failure per run is enough; the rest of a shifted run would only
                        // repeat it.
                        break;
                    }
                }
            }
            at = l.start + l.nsamples;
        }
        EXPECT_EQ(packets[p].samples, at) << "packet " << p;

        // The number of bits collected so far, taken before this packet's are appended, turns its
        // bit numbers into global ones: with 40 bits stored, bit 3 becomes 43.
        const int32_t first = static_cast<int32_t>(d.bits.size());
        d.fdf_bit.push_back(r->fdf_bit >= 0 ? first + r->fdf_bit : -1);
        d.crc_delim_bit.push_back(r->crc_delim_bit >= 0 ? first + r->crc_delim_bit : -1);
        d.sof_pos.push_back(r->sof_pos == 0xFFFFFFFF ? r->sof_pos : base + r->sof_pos);
        d.trigger_pos.push_back(r->trigger_pos == 0xFFFFFFFF ? r->trigger_pos : base + r->trigger_pos);
        d.error_pos.push_back(r->error_pos == 0xFFFFFFFF ? r->error_pos : base + r->error_pos);
        for (uint32_t i = 0; i < r->nbits; ++i) {
            BitRecord b = r->bits[i];
            for (uint32_t* pos : {&b.start, &b.end, &b.sync_pos, &b.rx_sample_pos, &b.sync_start, &b.seg1_start,
                                  &b.seg2_start, &b.seg1_adjust_pos, &b.seg2_adjust_pos})
                *pos += base;
            // Zero stands for no transmit sample point and has to stay zero; the SOF check in the
            // round-trip test looks for it.
            if (b.tx_sample_pos != 0)
                b.tx_sample_pos += base;
            d.bits.push_back(b);
            d.packet.push_back(p);
            d.first_in_packet.push_back(i == 0);
        }
        // Moving the record away empties r, so this has to come after the last read from it. Each
        // pass replaces the record of the packet before.
        d.last = std::move(r);
    }
    return d;
}

size_t first_sof(const Decoded& d)
{
    for (size_t i = 0; i < d.bits.size(); ++i) {
        if (d.bits[i].field == CAN_FIELD_SOF)
            return i;
    }
    // The size of the list means not found; callers must compare before indexing.
    return d.bits.size();
}

// Labels, values and sample points of the decoded bits against the transmitter's layout.
void expect_bits_match_layout(const WaveCapture& cap, const Decoded& d, size_t upto, uint32_t spw)
{
    const size_t s = first_sof(d);
    // A failed ASSERT returns from this helper only, and the calling test carries on.
    ASSERT_LT(s, d.bits.size());
    // The capture may hold more bits than the layout, before the SOF and after the last compared
    // bit, but not fewer.
    ASSERT_GE(d.bits.size(), s + upto);
    // Within a packet the decoder numbers data bytes from the first one it sees there, while the
    // layout numbers them through the whole frame. The first data bit met in a packet sets its
    // base: if that is byte 20, layout byte 23 must be decoded as 3.
    std::vector<int32_t> byte_base(cap.analysis.packets.size(), -1);
    for (size_t k = 0; k < upto; ++k) {
        const WaveBit& w = cap.layout.bits[k];
        const BitRecord& b = d.bits[s + k];
        if (w.state == WAVE_STATE_UNKNOWN)
            continue;
        const StateLabel e = straightforward_label(w.state); // not the decoder's own table
        // A stuff bit carries its own label whatever field it falls in, and has no index.
        if (w.stuff) {
            EXPECT_EQ(CAN_FIELD_STUFF, b.field) << "bit " << k;
            EXPECT_EQ(-1, b.index) << "bit " << k;
        } else {
            EXPECT_EQ(e.field, b.field) << "bit " << k;
            EXPECT_EQ(e.single ? -1 : w.index, b.index) << "bit " << k;
        }
        EXPECT_EQ(w.level, b.value) << "bit " << k;
        EXPECT_GE(b.rx_sample_pos, cap.signal.bit_start[k]) << "bit " << k;
        // The upper bound is exclusive, so bit_start needs one entry more than the number of bits
        // compared.
        EXPECT_LT(b.rx_sample_pos, cap.signal.bit_start[k + 1]) << "bit " << k;
        if (b.field == CAN_FIELD_DATA) {
            int32_t& base = byte_base[d.packet[s + k]];
            if (base < 0)
                base = w.byte_index;
            EXPECT_EQ(w.byte_index - base, b.byte_index) << "bit " << k;
        } else {
            // This covers stuff bits inside the data field too, since their field is STUFF and not
            // DATA.
            EXPECT_EQ(-1, b.byte_index) << "bit " << k;
        }
        // A record begins where the one before ended, except after a stuff bit, whose continuation
        // begins a cycle after the stuff bit's sample point, and at the start of a packet.
        if (k > 0 && !d.first_in_packet[s + k]) {
            const BitRecord& before = d.bits[s + k - 1];
            const uint32_t gap = before.field == CAN_FIELD_STUFF ? spw : 0;
            // At 8 samples per word, a bit that ends at sample 799 is followed by one starting at
            // 800, or at 808 if it was a stuff bit.
            EXPECT_EQ(before.end + 1 + gap, b.start) << "bit " << k;
        }
    }
}

// The name becomes part of the test's name, so it must be unique in the list and hold only
// letters, digits and underscores.
struct RoundTrip {
    std::string name;
    WaveFrame frame;
    uint32_t spw;
};

WaveFrame make_frame(uint32_t id, bool ide, bool fdf, bool brs, bool esi, uint8_t dlc, bool rtr, uint32_t seed)
{
    WaveFrame f;
    f.id = id;
    f.ide = ide;
    f.fdf = fdf;
    f.brs = brs;
    f.esi = esi;
    f.dlc = dlc;
    f.rtr = rtr;
    // A linear congruential generator, wrapping modulo 2^32, makes the payload depend on the seed
    // alone. Bytes come from bits 16 to 23 because the lowest bits of such a generator repeat
    // after a few steps. The whole array is filled, whatever the DLC.
    uint32_t x = seed * 2654435761u + 12345;
    for (uint8_t& b : f.data) {
        x = x * 1103515245u + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return f;
}

// Builds 90 cases: 22 classic (DLC 0 to 9 and 15, each with both identifier lengths), 32 FD, 32 FD
// with bit rate switch, and 4 remote frames.
std::vector<RoundTrip> round_trips()
{
    std::vector<RoundTrip> v;
    const uint32_t std_ids[] = {0x000, 0x7FF, 0x123, 0x555};
    const uint32_t ext_ids[] = {0x1FFFFFFF, 0x00000001, 0x1ABCDEF0, 0x15555555};
    const char* kinds[] = {"classic", "fd", "fd_brs"};
    for (int kind = 0; kind < 3; ++kind) {
        for (uint8_t dlc = 0; dlc < 16; ++dlc) {
            // A classic frame carries at most 8 bytes, so 9 and 15 stand for the DLC values above
            // 8.
            if (kind == 0 && dlc > 9 && dlc != 15)
                continue;
            for (int ext = 0; ext < 2; ++ext) {
                const uint32_t id = ext ? ext_ids[dlc % 4] : std_ids[dlc % 4];
                // The two identifier lengths of one DLC get different widths, so each kind and DLC
                // runs at both: DLC 0 uses 8 for standard and 10 for extended.
                const uint32_t spw = (dlc + ext) % 2 ? 10 : 8;
                RoundTrip t;
                t.name = std::string(kinds[kind]) + (ext ? "_ext" : "_std") + "_dlc" + std::to_string(dlc) + "_spw" +
                         std::to_string(spw);
                t.frame = make_frame(id, ext != 0, kind > 0, kind == 2, kind == 2 && dlc % 3 == 0, dlc, false,
                                     dlc * 7 + ext + kind * 31);
                t.spw = spw;
                v.push_back(t);
            }
        }
    }
    for (int ext = 0; ext < 2; ++ext) {
        // With DLC 8 the header announces a length although a remote frame carries no data field.
        for (uint8_t dlc : {0, 8}) {
            RoundTrip t;
            t.name = std::string("remote") + (ext ? "_ext" : "_std") + "_dlc" + std::to_string(dlc);
            t.frame = make_frame(ext ? 0x0ABCDEF : 0x321, ext != 0, false, false, false, dlc, true, dlc);
            t.spw = 8;
            v.push_back(t);
        }
    }
    return v;
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the parameter.
void PrintTo(const RoundTrip& t, std::ostream* os)
{
    *os << t.name;
}

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, DecodesToTheSameFieldsBitsAndPositions)
{
    const RoundTrip& t = GetParam();
    WaveConfig cfg;
    cfg.samples_per_word = t.spw;
    const WaveCapture cap = wave_capture(t.frame, cfg);
    // Bit-timing state is carried from packet to packet, so this comes before the first packet of
    // a capture and must not be repeated between its packets.
    prime_btl();
    const Decoded d = decode_capture(cap, cfg);
    // Without a packet there would be no last record to dereference below.
    ASSERT_FALSE(d.status.empty());

    // Header of the last packet: the frame as the analyzer read it.
    const DigitalSamples& r = *d.last;
    EXPECT_EQ(t.spw == 10 ? 6u : 1u, r.packet_type);
    EXPECT_EQ(1u, r.done);
    EXPECT_EQ(0u, r.error);
    EXPECT_EQ(t.frame.id, r.id);
    EXPECT_EQ(t.frame.ide, r.ide != 0);
    // FD frames have no remote form, so a request for one is expected to read back as clear.
    EXPECT_EQ(t.frame.rtr && !t.frame.fdf, r.rtr != 0);
    EXPECT_EQ(t.frame.fdf, r.fdf != 0);
    EXPECT_EQ(t.frame.brs, r.brs != 0);
    EXPECT_EQ(t.frame.esi, r.esi != 0);
    EXPECT_EQ(t.frame.dlc, r.dlc);
    const uint32_t n = cap.layout.data_length;
    // Only the bytes that the frame really carries are compared; the generator filled the others
    // as well.
    EXPECT_EQ(0, std::memcmp(t.frame.data, r.data, n));
    // Words are counted by rounding up: 0 bytes give 0, 5 give 2 and 12 give 3.
    EXPECT_EQ((n + 3) / 4, r.nwords);

    expect_bits_match_layout(cap, d, cap.layout.bits.size(), cfg.samples_per_word);

    // FDF and CRC delimiter bits as the clock-tolerance statistics look for them.
    const size_t s = first_sof(d);
    // The number is taken when the BSP word opens the record; when that bit turns out to be a
    // stuff bit, the label moves on to the continuation right after it.
    auto labelled = [&](int32_t bit, uint32_t field) {
        return d.bits[bit].field == field ||
               (d.bits[bit].field == CAN_FIELD_STUFF && d.bits[bit + 1].field == field);
    };
    for (size_t p = 0; p < d.fdf_bit.size(); ++p) {
        if (d.fdf_bit[p] >= 0) {
            EXPECT_TRUE(labelled(d.fdf_bit[p], CAN_FIELD_FDF));
        }
        if (d.crc_delim_bit[p] >= 0) {
            EXPECT_TRUE(labelled(d.crc_delim_bit[p], CAN_FIELD_CRC_DELIM));
        }
    }
    // Packets without the field hold -1 and are skipped by the loop above, so these two checks
    // keep it from passing on nothing.
    EXPECT_TRUE(std::any_of(d.fdf_bit.begin(), d.fdf_bit.end(), [](int32_t b) { return b >= 0; }));
    EXPECT_TRUE(std::any_of(d.crc_delim_bit.begin(), d.crc_delim_bit.end(), [](int32_t b) { return b >= 0; }));

    // SOF: the hard synchronisation on its edge, in the cycle that holds the edge.
    const uint32_t spw = t.spw;
    // Rounds up to the last sample of the word that holds the edge: an edge at sample 805 with 8
    // samples per word lies in word 100, which ends at 807.
    const uint32_t sof_cycle_last = (cap.analysis.sof_sample / spw + 1) * spw - 1;
    EXPECT_EQ(cap.signal.bit_start[0], cap.analysis.sof_sample);
    EXPECT_EQ(cap.analysis.sof_sample, d.bits[s].sync_pos);
    EXPECT_EQ(0u, d.bits[s].tx_sample_pos);
    // The SOF and the trigger are looked up in the packet that holds the SOF bit, which need not
    // be the first.
    EXPECT_EQ(sof_cycle_last, d.sof_pos[d.packet[s]]);
    EXPECT_EQ(sof_cycle_last, d.trigger_pos[d.packet[s]]);

    // Bit timing without skew: every segment has its nominal or data length, never adjusted.
    for (size_t k = 1; k + 1 < cap.layout.bits.size(); ++k) {
        const BitRecord& b = d.bits[s + k];
        // Leaves out the bits on either side of a packet boundary; the loop bounds already leave
        // out the SOF and the last bit.
        if (d.first_in_packet[s + k] || d.first_in_packet[s + k + 1])
            continue;
        const uint8_t phase = cap.layout.bits[k].phase;
        // The rate changes at the sample point, so a switching bit mixes both timings. A bit going
        // to the data rate has nominal SYNC and SEG1 but a data-rate SEG2, and a bit going back
        // has the reverse.
        const WaveBitTiming& t1 = (phase == WAVE_PHASE_DATA || phase == WAVE_PHASE_TO_NOMINAL) ? cfg.data : cfg.nominal;
        const WaveBitTiming& t2 = (phase == WAVE_PHASE_DATA || phase == WAVE_PHASE_TO_DATA) ? cfg.data : cfg.nominal;
        EXPECT_EQ(t1.brp * spw, b.sync_length) << "bit " << k;
        // Lengths are in samples: 63 quanta of 2 cycles at 8 samples per word make 1008.
        EXPECT_EQ(t1.tseg1 * t1.brp * spw, b.seg1_length) << "bit " << k;
        EXPECT_EQ(t2.tseg2 * t2.brp * spw, b.seg2_length) << "bit " << k;
        EXPECT_EQ(uint32_t(SEG_ADJUST_NO), b.seg1_adjust) << "bit " << k;
        EXPECT_EQ(uint32_t(SEG_ADJUST_NO), b.seg2_adjust) << "bit " << k;
        EXPECT_EQ(b.seg1_start + b.seg1_length, b.seg2_start) << "bit " << k;
        // The sample point is reported at the last sample of the first SEG2 cycle: a SEG2 starting
        // at 1024 gives 1031 at 8 samples per word.
        EXPECT_EQ(b.seg2_start + spw - 1, b.rx_sample_pos) << "bit " << k;
        EXPECT_EQ(b.rx_sample_pos, b.tx_sample_pos) << "bit " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, RoundTripTest, testing::ValuesIn(round_trips()),
                         [](const testing::TestParamInfo<RoundTrip>& i) { return i.param.name; });

TEST(RoundTrip, LongFdFrameSpansPacketsThatEachDecodeOnTheirOwn)
{
    const WaveFrame f = make_frame(0x1ABCDEF0, true, true, true, false, 15, false, 99);
    WaveConfig cfg;
    cfg.max_packet_bytes = 2048; // several continuation packets
    cfg.first_seq = 250;
    // A base above 32 bits makes the high half of the time stamp count in the check below.
    cfg.timestamp_base = 0x100000000ull;
    const WaveCapture cap = wave_capture(f, cfg);
    ASSERT_GE(cap.analysis.packets.size(), 4u);
    prime_btl();
    const Decoded d = decode_capture(cap, cfg);
    expect_bits_match_layout(cap, d, cap.layout.bits.size(), cfg.samples_per_word);
    for (size_t p = 0; p < cap.analysis.packets.size(); ++p) {
        const auto& bytes = cap.analysis.packets[p].bytes;
        EXPECT_LE(bytes.size(), 2048u);
        // A fresh record for each packet, so nothing parsed from an earlier one can fill a gap in
        // its header.
        auto r = new_record();
        ASSERT_EQ(PACKET_OK, parse(r.get(), bytes));
        // The sequence number has 8 bits: starting from 250, a seventh packet would carry 0.
        EXPECT_EQ((250 + p) & 0xFF, r->seq);
        const uint64_t ts = (uint64_t(r->timestamp_high) << 32) | r->timestamp_low;
        // The time stamp advances by one per 8 samples, so a packet starting at sample 4000 is
        // stamped base + 500.
        EXPECT_EQ(cfg.timestamp_base + cap.analysis.packets[p].first_sample / 8, ts);
    }
    EXPECT_EQ(0x1ABCDEF0u, d.last->id);
    // The last packet's own record must hold the identifier and all 64 bytes, although the frame
    // began packets earlier.
    EXPECT_EQ(0, std::memcmp(f.data, d.last->data, 64));
}

TEST(RoundTrip, PacketTypesThreeAndFourCarryTheTypeWords)
{
    const WaveFrame f = make_frame(0x123, false, true, true, false, 2, false, 5);
    for (uint32_t type : {3u, 4u}) {
        WaveConfig cfg;
        cfg.packet_type = type;
        const WaveCapture cap = wave_capture(f, cfg);
        // With a single packet, packets[0] covers the whole frame and its header is complete.
        ASSERT_EQ(1u, cap.analysis.packets.size());
        auto r = new_record();
        ASSERT_EQ(PACKET_OK, parse(r.get(), cap.analysis.packets[0].bytes));
        EXPECT_EQ(type, r->packet_type);
        EXPECT_EQ(160u, r->type_word1); // nominal bit time in cycles
        EXPECT_EQ(40u, r->type_word2);  // data bit time
        EXPECT_EQ(0x123u, r->id);
    }
}

class SkewTest : public testing::TestWithParam<int32_t> {};

TEST_P(SkewTest, ResynchronisationKeepsEverySamplePointInsideItsBit)
{
    const WaveFrame f = make_frame(0x0F0F0F0, true, true, true, false, 12, false, 3);
    WaveConfig cfg;
    // Parts per million; a positive value makes the transmitter slow. At 8000 a bit of 160 cycles
    // lasts 1.28 cycles longer.
    cfg.skew_ppm = GetParam();
    const WaveCapture cap = wave_capture(f, cfg);
    prime_btl();
    const Decoded d = decode_capture(cap, cfg);
    // Includes the check that each sample point lies between the start of its own bit and that of
    // the next.
    expect_bits_match_layout(cap, d, cap.layout.bits.size(), cfg.samples_per_word);
    EXPECT_EQ(1u, d.last->done);
    EXPECT_EQ(0x0F0F0F0u, d.last->id);
    int adjusted = 0;
    for (const BitRecord& b : d.bits)
        adjusted += b.seg1_adjust != SEG_ADJUST_NO || b.seg2_adjust != SEG_ADJUST_NO;
    EXPECT_GT(adjusted, 0); // the analyzer had to follow the transmitter's clock
}

INSTANTIATE_TEST_SUITE_P(Skews, SkewTest, testing::Values(-8000, -3000, 3000, 8000),
                         [](const testing::TestParamInfo<int32_t>& i) {
                             // A minus sign is not allowed in a test name, so -8000 becomes
                             // Minus8000ppm.
                             return (i.param < 0 ? "Minus" : "Plus") + std::to_string(std::abs(i.param)) + "ppm";
                         });

TEST(RoundTrip, LateEdgesBeyondSjwAreMarkedMax)
{
    // A slow transmitter and a narrow SJW: late edges lengthen SEG1 by SJW only.
    const WaveFrame f = make_frame(0x555, false, false, false, false, 8, false, 11);
    WaveConfig cfg;
    // A bit is (1 + 63 + 16) * 2 = 160 cycles, and an SJW of 1 allows a correction of one 2-cycle
    // quantum. The 2% skew below adds 3.2 cycles per bit, more than one correction can make up.
    cfg.nominal = {2, 63, 16, 1};
    cfg.skew_ppm = 20000;
    const WaveCapture cap = wave_capture(f, cfg);
    prime_btl();
    const Decoded d = decode_capture(cap, cfg);
    int max = 0;
    for (const BitRecord& b : d.bits) {
        if (b.seg1_adjust == SEG_ADJUST_MAX) {
            ++max;
            // Dividing by 8 samples per word compares cycles, since the two positions may differ
            // within one.
            EXPECT_EQ(b.sync_pos / 8, b.seg1_adjust_pos / 8); // at the cycle of the edge
        }
    }
    EXPECT_GT(max, 0);
}

TEST(RoundTrip, ErrorFrameInTheIdentifier)
{
    WaveFrame f = make_frame(0x123, false, false, false, false, 1, false, 0);
    f.data[0] = 0x55;
    // The identifier begins 0, 0, 1, 0, so bit 3 is recessive and bit 4 dominant. With the flag
    // from bit 5 on, bits 4 to 9 are six equal bits, one more than stuffing allows.
    f.error_flag_at = 5; // see the layout test: receivers detect at bit 9
    WaveConfig cfg;
    const WaveCapture cap = wave_capture(f, cfg);
    prime_btl();
    const Decoded d = decode_capture(cap, cfg);
    expect_bits_match_layout(cap, d, cap.layout.bits.size(), cfg.samples_per_word);
    const size_t s = first_sof(d);
    EXPECT_EQ(1u, d.last->error);
    EXPECT_EQ(1u, d.last->done);
    // ERROR is flagged at the sample point of bit 9, the stuff error.
    EXPECT_EQ(d.bits[s + 9].rx_sample_pos, d.error_pos.back());
    // After the error at bit 9 the six flag bits are 10 to 15 and bit 16 is the first recessive
    // one. The remaining seven delimiter bits are 17 to 23, numbered 0 to 6.
    EXPECT_EQ(CAN_FIELD_ACTIVE_ERROR_FLAG, d.bits[s + 10].field);
    EXPECT_EQ(CAN_FIELD_RECESSIVE_WAIT, d.bits[s + 16].field);
    EXPECT_EQ(CAN_FIELD_ERROR_DELIM, d.bits[s + 23].field);
    EXPECT_EQ(6, d.bits[s + 23].index);
}

TEST(RoundTrip, AckErrorAndCrcErrorFlagAfterTheirDelimiters)
{
    WaveFrame f = make_frame(0x7FF, false, true, true, false, 3, false, 8);
    f.no_ack = true;
    WaveConfig cfg;
    WaveCapture cap = wave_capture(f, cfg);
    prime_btl();
    Decoded d = decode_capture(cap, cfg);
    expect_bits_match_layout(cap, d, cap.layout.bits.size(), cfg.samples_per_word);
    EXPECT_EQ(1u, d.last->error);
    const size_t s = first_sof(d);
    // Layout positions count from the SOF, so they are added to s to index the decoded bits.
    const size_t delim = static_cast<size_t>(cap.layout.error_detected_at);
    EXPECT_EQ(CAN_FIELD_ACK_DELIM, d.bits[s + delim].field);
    // A delimiter is recessive in a good frame; here it is read dominant, and the error is flagged
    // at its sample point.
    EXPECT_EQ(0, d.bits[s + delim].value);
    EXPECT_EQ(d.bits[s + delim].rx_sample_pos, d.error_pos.back());

    // A wrong CRC bit on the bus: the analyzer flags the CRC error after the ACK delimiter while
    // the bus itself carries on with EOF.
    WaveFrame g = make_frame(0x123, false, false, false, false, 2, false, 4);
    // The layout is edited before rendering, so the render and analyze steps are called one by one
    // instead of through wave_capture.
    WaveLayout layout = wave_frame_layout(g);
    size_t crc_bit = 0;
    for (size_t k = 0; k < layout.bits.size(); ++k) {
        if (layout.bits[k].state == S_CRC_SEQ && !layout.bits[k].stuff && layout.bits[k].index == 7)
            crc_bit = k;
    }
    // Position 0 is the SOF, so 0 can serve as not found.
    ASSERT_GT(crc_bit, 0u);
    // Flip two neighbouring CRC bits of opposite level so the stuffing stays valid.
    size_t other = crc_bit + 1;
    while (layout.bits[other].stuff || layout.bits[other].level == layout.bits[crc_bit].level)
        ++other;
    // The search stops at the first differing bit that is not a stuff bit; this makes sure it is
    // still a CRC bit.
    ASSERT_EQ(S_CRC_SEQ, layout.bits[other].state);
    layout.bits[crc_bit].level ^= 1;
    layout.bits[other].level ^= 1;
    WaveSignal sig = wave_render(layout, cfg);
    WaveAnalysis a = wave_analyze(sig.samples, cfg);
    EXPECT_TRUE(a.rx.error);
    bool flagged_at_ack_delim = false;
    // Both conditions must hold at the same sample point; an error flagged elsewhere does not
    // count.
    for (const WaveSamplePoint& sp : a.sample_points)
        flagged_at_ack_delim |= sp.error && sp.state == S_ACK_DELIM;
    EXPECT_TRUE(flagged_at_ack_delim);
}

TEST(RoundTrip, OverloadFramesAfterTheIntermission)
{
    WaveFrame f = make_frame(0x321, false, false, false, false, 0, false, 0);
    f.overload_frames = 2;
    WaveConfig cfg;
    const WaveCapture cap = wave_capture(f, cfg);
    prime_btl();
    const Decoded d = decode_capture(cap, cfg);
    expect_bits_match_layout(cap, d, cap.layout.bits.size(), cfg.samples_per_word);
    EXPECT_EQ(1u, d.last->done);
    // Overload frames delay the next frame but are no error, so the flag must stay clear.
    EXPECT_EQ(0u, d.last->error);
    int flags = 0;
    for (const BitRecord& b : d.bits)
        flags += b.field == CAN_FIELD_OVERLOAD_FLAG;
    // Two overload flags of six bits each.
    EXPECT_EQ(12, flags);
}

TEST(RoundTrip, NoisyBusKeepsRunsExactAndValuesAsSampled)
{
    const WaveFrame f = make_frame(0x2AA, false, true, true, false, 8, false, 21);
    WaveConfig cfg;
    cfg.noise = 0.0005; // a spike every 2000 samples, some on sample points
    // The fixed seed repeats the same spikes on each run.
    cfg.seed = 7;
    const WaveCapture cap = wave_capture(f, cfg);
    prime_btl();
    // The layout is no reference here: a spike on a sample point makes the sampled level differ
    // from the one sent. The analyzer's own sample points are used instead.
    const Decoded d = decode_capture(cap, cfg); // checks every run against the noisy samples
    // Each committed bit reports the level the analyzer sampled at its sample point.
    size_t matched = 0;
    for (const WaveSamplePoint& sp : cap.analysis.sample_points) {
        for (const BitRecord& b : d.bits) {
            // The two can be compared directly because decode_capture made the decoded positions
            // global.
            if (b.rx_sample_pos == sp.sample) {
                EXPECT_EQ(sp.value, b.value);
                EXPECT_EQ(sp.stuff, b.field == CAN_FIELD_STUFF);
                ++matched;
            }
        }
    }
    // A sample point without a bit lowers the count and one with two bits raises it.
    EXPECT_EQ(cap.analysis.sample_points.size(), matched); // every sample point committed one bit
    EXPECT_GT(matched, 100u);
}

} // namespace
