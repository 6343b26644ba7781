// The read cursor, the packet entry and the header parser, on well-formed and malformed packets.
#include "algo_test_util.h"

#include <regex>

namespace {

// Checks how raw packet bytes are read, first through the byte cursor alone and then through the
// parser that runs on top of it. Packets are built as plain byte vectors, with single words
// patched afterwards, and a parse writes into a record whose fields the checks then read. The
// cursor is shared state with no handle passed around, so after a parse its remaining count still
// tells how far the parser got. Failing input is judged by the returned status and by captured
// text: cursor warnings go to the error stream, the short-header notice to standard output.
std::vector<uint8_t> le32(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> b;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return b;
}

// Length word (of the whole packet, set last), H0 and the rest of the fixed header zero.
std::vector<uint8_t> header(uint32_t h0, size_t extra_bytes = 0)
{
    std::vector<uint8_t> p = le32({0, h0});
    // 88 bytes are the 4-byte length word plus the 84-byte header: H0, the ID word, the flag word,
    // 64 data bytes and two timestamp words (4 + 4 + 4 + 64 + 8).
    p.resize(88 + extra_bytes, 0);
    // Whole words, rounded down: 88 bytes give 22, and so do 90.
    const uint32_t n = static_cast<uint32_t>(p.size() / 4);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(n >> (8 * i));
    return p;
}

// Overwrites four bytes in place, low byte first. The vector is not grown, so offset + 4 must not
// exceed its size.
void put32(std::vector<uint8_t>& p, size_t offset, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        p[offset + i] = static_cast<uint8_t>(w >> (8 * i));
}

TEST(ReadCursor, ReadsLittleEndianAndCountsUnderflows)
{
    const std::vector<uint8_t> b = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB, 0x01};
    buffer_init(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(0x12345678u, buffer_get_u32());
    EXPECT_EQ(0xABCDu, buffer_get_u16());
    EXPECT_EQ(1, buffer_remaining());
    Output o = capture_output([] {
        // A read that does not fit returns 0 but is still charged in full: 1 - 2 = -1 here, then
        // -1 - 4 = -5 below.
        EXPECT_EQ(0u, buffer_get_u16());
        EXPECT_EQ(-1, buffer_remaining());
        EXPECT_EQ(0u, buffer_get_u32()); // the pointer stayed; still nothing to read
        EXPECT_EQ(-5, buffer_remaining());
    });
    // The warning has fixed columns: "buffer.cpp" plus 15 blanks and "qqq" plus 22 blanks are both
    // 25 wide, and the line number takes 4. Each warning holds two newlines, one before and one
    // after its text.
    EXPECT_TRUE(std::regex_search(o.err, std::regex(R"(^ \nWarning:  Buffer underflow -1 {81} \[buffer\.cpp {15}:qqq {22}:[ \d]{4}\]\n )")))
        << o.err;
    EXPECT_NE(std::string::npos, o.err.find("Warning:  Buffer underflow -5 "));
    EXPECT_EQ("", o.out);
}

TEST(ReadCursor, CountSaturatesInsteadOfOverflowing)
{
    // A negative length is kept even with a null pointer. One above the minimum, the 4-byte read
    // would wrap to a large positive count, so the count has to stop at INT32_MIN and stay there
    // for the 2-byte read.
    buffer_init(nullptr, INT32_MIN + 1);
    capture_output([] {
        buffer_get_u32();
        buffer_get_u16();
    });
    EXPECT_EQ(INT32_MIN, buffer_remaining());
    buffer_init(nullptr, 100); // no bytes, whatever the length says
    EXPECT_EQ(0, buffer_remaining());
}

TEST(PacketParse, ShortestPacketHasNoPayload)
{
    auto r = new_record();
    // Stale values from an imagined earlier packet; the parse has to clear them even though no
    // payload follows to overwrite them.
    r->edge_count = 77;
    r->nbits = 5;
    r->levels[0].nsamples = 9;
    const std::vector<uint8_t> p = header(0x01000000);
    ASSERT_EQ(88u, p.size());
    EXPECT_EQ(PACKET_OK, parse(r.get(), p));
    EXPECT_EQ(0u, r->payload_units);
    EXPECT_EQ(0u, r->edge_count);
    EXPECT_EQ(0u, r->levels[0].nsamples);
    EXPECT_EQ(0u, r->nbits);
    EXPECT_EQ(80u, r->clock_mhz);
    EXPECT_EQ(8u, r->samples_per_word);
    // -1 stands for "not present" in these three, since 0 is a possible bit number.
    EXPECT_EQ(-1, r->reserved);
    EXPECT_EQ(-1, r->fdf_bit);
    EXPECT_EQ(-1, r->crc_delim_bit);
}

TEST(PacketParse, LengthWordMustMatchTheByteLength)
{
    auto r = new_record();
    std::vector<uint8_t> p = header(0x01000000, 2); // 90 bytes
    // One word too many for 90 bytes, so the parse stops at the length check.
    put32(p, 0, 23);
    EXPECT_EQ(PACKET_LENGTH_MISMATCH, parse(r.get(), p));
    put32(p, 0, 22); // 90 / 4 = 22
    EXPECT_EQ(PACKET_OK, parse(r.get(), p));

    // A word of 0, and one that wraps to the right byte count when multiplied by 4.
    std::vector<uint8_t> q = header(0x01000000);
    put32(q, 0, 0);
    EXPECT_EQ(PACKET_LENGTH_MISMATCH, parse(r.get(), q));
    // 0x40000016 * 4 is 0x100000058, which cut to 32 bits is 0x58 = 88, the true size. Dividing
    // the byte length by 4 instead of multiplying the word keeps this from matching.
    put32(q, 0, 0x40000016);
    EXPECT_EQ(PACKET_LENGTH_MISMATCH, parse(r.get(), q));
    // As a signed division, -4 / 4 is -1, which has the same bits as this word, so a negative
    // length must be refused before the two are compared.
    put32(q, 0, 0xFFFFFFFF);
    capture_output([&] {
        EXPECT_EQ(PACKET_LENGTH_MISMATCH, analyzer_packet_parse(r.get(), q.data(), -4)); // never as -1
        EXPECT_EQ(PACKET_LENGTH_MISMATCH, analyzer_packet_parse(r.get(), q.data(), -1000));
    });
}

TEST(PacketParse, PacketShorterThanItsLengthWordEndsInTheHeader)
{
    auto r = new_record();
    // Three bytes cannot fill the length word, so it reads as 0, and 3 / 4 is 0 as well: the
    // length check passes. The count is then -1, and reading H0 takes it to -5, which ends the
    // parse in the header.
    const std::vector<uint8_t> three = {0, 0, 0};
    Output o = capture_output([&] { EXPECT_EQ(PACKET_SHORT_HEADER, parse(r.get(), three)); });
    EXPECT_EQ(" Only 0 bytes, a packet header of 84 bytes is expected\n", o.out);
    EXPECT_EQ(2, std::count(o.err.begin(), o.err.end(), '\n') / 2); // two warning lines
    EXPECT_NE(std::string::npos, o.err.find("Buffer underflow -1"));
    EXPECT_NE(std::string::npos, o.err.find("Buffer underflow -5"));

    Output none = capture_output([&] { EXPECT_EQ(PACKET_SHORT_HEADER, analyzer_packet_parse(r.get(), nullptr, 0)); });
    EXPECT_NE(std::string::npos, none.out.find("Only 0 bytes"));

    // 50 bytes: the length word and eleven header words, then the twelfth is missing.
    std::vector<uint8_t> p = header(0x01000000);
    p.resize(50);
    // Cutting the vector leaves the old word of 22 in place. 50 / 4 = 12 must be written, or the
    // length check would refuse the packet before the header is reached.
    put32(p, 0, 12);
    o = capture_output([&] { EXPECT_EQ(PACKET_SHORT_HEADER, parse(r.get(), p)); });
    // Eleven complete header words are 44 bytes; the two bytes left over are not counted.
    EXPECT_EQ(" Only 44 bytes, a packet header of 84 bytes is expected\n", o.out);
}

TEST(PacketParse, UnknownTypesAreRefusedAfterH0)
{
    for (uint32_t type : {0u, 5u, 7u, 8u, 255u}) {
        auto r = new_record();
        // The low bits set a sequence number of 0xFF and the done flag, so a parser that went on
        // past the type check would leave a nonzero seq.
        const std::vector<uint8_t> p = header((type << 24) | 0x00FF8000);
        Output o = capture_output([&] { EXPECT_EQ(PACKET_UNKNOWN_HEADER_TYPE, parse(r.get(), p)) << type; });
        EXPECT_EQ(type, r->packet_type);
        EXPECT_EQ(0u, r->seq); // nothing after the type was stored
        // 88 bytes less the length word and H0.
        EXPECT_EQ(80, buffer_remaining());
        EXPECT_EQ("", o.out);
        EXPECT_EQ("", o.err);
    }
}

TEST(PacketParse, TypeSixTakesTenSamplesPerWordEvenWhenShort)
{
    auto r = new_record();
    std::vector<uint8_t> p = header(0x06000000);
    p.resize(40);
    put32(p, 0, 10);
    capture_output([&] { EXPECT_EQ(PACKET_SHORT_HEADER, parse(r.get(), p)); });
    // The sample width is set from the type before the rest of the header is read, so it holds
    // even after a short header. Parsing type 1 into the same record must bring it back to 8.
    EXPECT_EQ(10u, r->samples_per_word);
    EXPECT_EQ(PACKET_OK, parse(r.get(), header(0x01000000)));
    EXPECT_EQ(8u, r->samples_per_word);
}

TEST(PacketParse, HeaderFields)
{
    auto r = new_record();
    // H0 carries the type in bits 31..24, seq in 23..16, done in bit 15 and the word count in the
    // low bits.
    std::vector<uint8_t> p = header(0x01AB8000 | (0 << 8) | 0x15); // seq 0xAB, done, nwords 21
    put32(p, 8, 0xE0000123);                                       // bits 31, 30, 29 and 0x123
    put32(p, 12, 0xAF00 | 0xFF);                                    // bits 15, 13, 11..8 (and stray low bits)
    for (int k = 0; k < 64; ++k)
        p[16 + k] = static_cast<uint8_t>(k * 3);
    put32(p, 80, 0x89ABCDEF);
    put32(p, 84, 0x01234567);
    ASSERT_EQ(PACKET_OK, parse(r.get(), p));
    EXPECT_EQ(0x123u, r->id);
    EXPECT_EQ(1u, r->rtr);
    EXPECT_EQ(1u, r->ide);
    EXPECT_EQ(1u, r->fdf);
    EXPECT_EQ(0u, r->brs);
    EXPECT_EQ(1u, r->esi);
    // The DLC is the 0xF of bits 11..8; the 0xFF below it must not leak in.
    EXPECT_EQ(15u, r->dlc);
    EXPECT_EQ(0xABu, r->seq);
    EXPECT_EQ(1u, r->done);
    EXPECT_EQ(0u, r->error);
    EXPECT_EQ(21u, r->nwords);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(k * 3, r->data[k]) << k;
    EXPECT_EQ(0x89ABCDEFu, r->timestamp_low);
    EXPECT_EQ(0x01234567u, r->timestamp_high);
    EXPECT_EQ(1u, r->packet_type);
}

TEST(PacketParse, ExtraWordsBeyondTheFourthAreDropped)
{
    struct Case {
        uint32_t extra_count, words;
    };
    // The count is in half words, so the words present are (count + 1) / 2: 1 and 2 both need one
    // word, 9 needs five and 63 needs 32.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{9, 5}, Case{63, 32}}) {
        WavePacketHeader h;
        h.extra_count = c.extra_count;
        for (uint32_t i = 0; i < c.words; ++i)
            h.extra.push_back(0x1000 + i);
        // One unit of payload after the extra words: level 1, a run that the decoder must see.
        const std::vector<uint8_t> p = wave_packet_build(h, {S(0, 0xFF), S(0, 0xF0), EV(EVENT_END), EV(0)});
        // Four 16-bit payload words make one unit of 8 bytes.
        ASSERT_EQ(88u + 4 * c.words + 8, p.size());
        auto r = new_record();
        ASSERT_EQ(PACKET_OK, parse(r.get(), p)) << c.extra_count;
        EXPECT_EQ(int32_t(c.extra_count), r->extra_count);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(i < c.words ? 0x1000 + i : 0u, r->extra[i]) << c.extra_count << " " << i;
        // Words past the fourth are not stored but must still be consumed. Stopping after four of
        // 32 would leave 28 words to be taken for payload, and these counts would change.
        EXPECT_EQ(1u, r->payload_units);
        EXPECT_EQ(1u, r->edge_count);
        EXPECT_EQ(7u, r->end_pos);
    }
}

TEST(PacketParse, TypeTwoDecodesNoPayload)
{
    WavePacketHeader h;
    h.packet_type = 2;
    h.type_words[0] = 0x11;
    h.type_words[1] = 0x22;
    std::vector<uint16_t> words;
    // 400 words would make 100 units if this type had a payload to decode.
    for (int i = 0; i < 400; ++i)
        words.push_back(i % 2 ? S(0, 0x0F) : BSP(S_DATA, 1));
    auto r = new_record();
    // A marker to show that the parse leaves this field alone.
    r->type_word1 = 7;
    ASSERT_EQ(PACKET_OK, parse(r.get(), wave_packet_build(h, words)));
    EXPECT_EQ(0u, r->payload_units);
    EXPECT_EQ(0u, r->edge_count);
    EXPECT_EQ(0u, r->nbits);
    EXPECT_EQ(7u, r->type_word1); // type 2's words are read and dropped
}

TEST(PacketParse, TypeFourCountsUnitsFromTheBytesLeft)
{
    WavePacketHeader h;
    h.packet_type = 4;
    h.type_words[0] = 0xA1;
    h.type_words[1] = 0xB2;
    h.type_words[2] = 999; // a stale unit count in the third type word
    std::vector<uint16_t> words(48, S(0, 0xFF));
    const std::vector<uint8_t> p = wave_packet_build(h, words, 4); // 96 payload bytes and 4 more
    ASSERT_EQ(88u + 12 + 100, p.size());
    auto r = new_record();
    ASSERT_EQ(PACKET_OK, parse(r.get(), p));
    // 100 bytes are left after the type words, and 100 / 8 = 12 units with 4 bytes over. The 999
    // in the third type word has no influence.
    EXPECT_EQ(12u, r->payload_units);
    EXPECT_EQ(0xA1u, r->type_word1);
    EXPECT_EQ(0xB2u, r->type_word2);
    EXPECT_EQ(4, buffer_remaining()); // the trailing bytes were never read

    // The 999 is still set in h, and the count again comes out as 48 / 4 = 12.
    h.packet_type = 3;
    auto t3 = new_record();
    ASSERT_EQ(PACKET_OK, parse(t3.get(), wave_packet_build(h, words)));
    EXPECT_EQ(0xA1u, t3->type_word1);
    EXPECT_EQ(0xB2u, t3->type_word2);
    EXPECT_EQ(12u, t3->payload_units);
}

TEST(PacketParse, NamesOfStatusesAndFields)
{
    const char* statuses[] = {"OK", "SHORT_HEADER", "UNKNOWN_HEADER_TYPE", "UNKNOWN_SAMPLE_TYPE",
                              "MAX_BITS_REACHED", "LENGTH_MISMATCH", "SAMPLE_COUNT"};
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(statuses[i], analyzer_packet_status_name(i));
    EXPECT_STREQ("IDLE", analyzer_packet_field_name(0));
    EXPECT_STREQ("RRS", analyzer_packet_field_name(6));
    EXPECT_STREQ("ACK_DELIM_EXTRA", analyzer_packet_field_name(20));
    EXPECT_STREQ("PASSIVE_ERROR_FLAG", analyzer_packet_field_name(26));
    EXPECT_STREQ("STUFF", analyzer_packet_field_name(29));
    EXPECT_STREQ("UNKNOWN", analyzer_packet_field_name(30));
    // Outside the tables: a name, never a read past them.
    EXPECT_STREQ("?", analyzer_packet_status_name(7));
    EXPECT_STREQ("?", analyzer_packet_status_name(-1));
    EXPECT_STREQ("?", analyzer_packet_field_name(31));
    EXPECT_STREQ("?", analyzer_packet_field_name(INT32_MIN));
}

// Every prefix and every single-byte corruption of real packets parses to some status without
// touching memory outside the packet (the sanitizer build checks the reads).
TEST(PacketParse, TruncatedAndCorruptedPacketsAreRefusedSafely)
{
    WaveFrame f;
    f.id = 0x1234567;
    f.ide = true;
    f.fdf = true;
    f.brs = true;
    f.dlc = 9;
    WaveConfig cfg;
    cfg.samples_per_word = 10;
    const WaveCapture cap = wave_capture(f, cfg);
    // Only the first packet is used; it stays the untouched source for the cuts and corruptions
    // below.
    const std::vector<uint8_t>& packet = cap.analysis.packets.front().bytes;
    auto r = new_record();
    capture_output([&] {
        for (size_t n = 0; n < packet.size(); n += 3) {
            std::vector<uint8_t> cut(packet.begin(), packet.begin() + n); // a heap block of exactly n bytes
            const PacketStatus st = parse(r.get(), cut);
            // Cuts of 0 and 3 bytes read a length word of 0 that agrees with their own size, so
            // they fail as short headers. From 4 bytes on the real length word is read and no
            // longer agrees, unless the cut leaves the number of whole words unchanged.
            EXPECT_TRUE(st == PACKET_LENGTH_MISMATCH || st == PACKET_SHORT_HEADER || st == PACKET_OK) << n;
        }
        for (size_t i = 0; i < packet.size(); i += 5) {
            std::vector<uint8_t> bad = packet;
            // Flipping a fixed nonzero pattern guarantees that the byte really changes.
            bad[i] ^= 0xA5;
            const PacketStatus st = parse(r.get(), bad);
            EXPECT_GE(st, PACKET_OK);
            EXPECT_LE(st, PACKET_SAMPLE_COUNT);
            // Limits on what the record may report after bad input. Level runs are read up to and
            // including index edge_count, so 8191 means 8192 entries.
            EXPECT_LE(r->nbits, 1024u);
            EXPECT_LE(r->edge_count, 8191u);
        }
    });
}

} // namespace
