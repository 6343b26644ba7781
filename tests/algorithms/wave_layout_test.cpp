// The waveform source's frames against bit sequences worked out by hand (CRC by long division,
// stuffing by counting), so that the decoder is tested against an independent source.
#include "algo_test_util.h"

namespace {

std::vector<uint8_t> bits_of_text(const char* text)
{
    std::vector<uint8_t> bits;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        for (int i = 7; i >= 0; --i)
            bits.push_back((c >> i) & 1);
    }
    return bits;
}

TEST(WaveCrc, CheckValuesOfTheThreePolynomials)
{
    const std::vector<uint8_t> bits = bits_of_text("123456789");
    EXPECT_EQ(0x059Eu, wave_crc(bits.data(), bits.size(), 15, 0));
    EXPECT_EQ(0x04F03u, wave_crc(bits.data(), bits.size(), 17, 0));
    EXPECT_EQ(0x0ED841u, wave_crc(bits.data(), bits.size(), 21, 0));
}

struct HandFrame {
    const char* name;
    WaveFrame frame;
    const char* bits; // SOF to the end of the intermission
    uint32_t crc;
    uint32_t dynamic_stuff;
    uint32_t stuff_count;
};

WaveFrame frame(uint32_t id, bool ide, bool fdf, bool brs, uint8_t dlc, std::vector<uint8_t> data, bool rtr = false)
{
    WaveFrame f;
    f.id = id;
    f.ide = ide;
    f.fdf = fdf;
    f.brs = brs;
    f.dlc = dlc;
    f.rtr = rtr;
    for (size_t i = 0; i < data.size(); ++i)
        f.data[i] = data[i];
    return f;
}

std::vector<uint8_t> counting(uint8_t first, size_t n)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(static_cast<uint8_t>(first + i));
    return v;
}

// SOF 0 | id 00100100011 | RTR IDE r0 000 | DLC 00 [stuff 1] 01 | data 01010101 | CRC 0x2363 | 1 0 1 | EOF | IFS
const HandFrame hand_frames[] = {
    {"classic_std_123_dlc1_55", frame(0x123, false, false, false, 1, {0x55}),
     "00010010001100000101010101010100011011000111011111111111", 0x2363, 1, 0},
    {"classic_ext_remote", frame(0x1ABCDEF0, true, false, false, 0, {}, true),
     "0110101011111010011011110111100001000001010000010101010101011111111111", 0x40AA, 3, 0},
    {"fd_std_brs_dlc1_aa", frame(0x123, false, true, true, 1, {0xAA}),
     "0001001000110010100001101010101000010011001101101101001011011111111111", 0x6D73, 0, 0x0},
    // The data's last bit ends five zeros: the stuff count's fixed stuff bit stands in for the
    // dynamic one; one dynamic stuff bit gives the count 0011 (gray 001, parity 1).
    {"fd_std_brs_dlc1_f0", frame(0x123, false, true, true, 1, {0xF0}),
     "00010010001100101000011111000001001100011011101000010011011011111111111", 0x7C07, 1, 0x3},
    {"fd_ext_brs_20_bytes_crc21", frame(0x1234567, true, true, true, 11, counting(0x10, 20)),
     "0000011001000111101000101011001110101010110001000001001000100010010000100110001010000011010100010"
     "1100001011100011000001011001000110100001101100011100000111101000111100001111100010000010010000100"
     "10001000100011010010001011101000110110011000111011111111111",
     0x5A791, 7, 0x9},
};

void PrintTo(const HandFrame& h, std::ostream* os)
{
    *os << h.name;
}

class HandFrameTest : public testing::TestWithParam<HandFrame> {};

TEST_P(HandFrameTest, LayoutMatchesTheBitsWorkedOutByHand)
{
    const HandFrame& h = GetParam();
    const WaveLayout layout = wave_frame_layout(h.frame);
    EXPECT_EQ(h.bits, wave_bit_string(layout));
    EXPECT_EQ(h.crc, layout.crc);
    EXPECT_EQ(h.dynamic_stuff, layout.dynamic_stuff_bits);
    if (h.frame.fdf) {
        EXPECT_EQ(h.stuff_count, layout.stuff_count);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, HandFrameTest, testing::ValuesIn(hand_frames),
                         [](const testing::TestParamInfo<HandFrame>& i) { return std::string(i.param.name); });

TEST(WaveLayout, LabelsStuffBitsAndTimingPhasesOfAnFdFrame)
{
    const WaveLayout l = wave_frame_layout(frame(0x123, false, true, true, 1, {0xF0}));
    // SOF, 11 id bits, RRS, IDE, FDF, res, BRS
    ASSERT_GT(l.bits.size(), 30u);
    EXPECT_EQ(S_RECEIVE_SOF, l.bits[0].state);
    EXPECT_EQ(S_BASE_ID, l.bits[1].state);
    EXPECT_EQ(10, l.bits[11].index);
    EXPECT_EQ(S_R0_FDF, l.bits[14].state);
    EXPECT_EQ(S_BRS, l.bits[16].state);
    EXPECT_EQ(WAVE_PHASE_TO_DATA, l.bits[16].phase);
    EXPECT_EQ(WAVE_PHASE_DATA, l.bits[17].phase); // ESI
    int dynamic = 0, fixed = 0, to_nominal = 0;
    for (const WaveBit& b : l.bits) {
        dynamic += b.stuff == WAVE_DYNAMIC_STUFF;
        fixed += b.stuff == WAVE_FIXED_STUFF;
        if (b.phase == WAVE_PHASE_TO_NOMINAL) {
            ++to_nominal;
            EXPECT_EQ(S_CRC_DELIM, b.state);
        }
    }
    EXPECT_EQ(1, dynamic);
    EXPECT_EQ(6, fixed); // before the stuff count and after every fourth of its and the CRC's 21 bits
    EXPECT_EQ(1, to_nominal);
}

TEST(WaveLayout, ErrorFlagInTheIdentifierIsAnsweredAfterTheStuffError)
{
    WaveFrame f = frame(0x123, false, false, false, 1, {0x55});
    // Bits 0..4 are 00010: a flag from bit 5 meets one dominant bit before it, so receivers
    // count six dominant bits at bit 9 and flag from bit 10 to 15; then the delimiter.
    f.error_flag_at = 5;
    const WaveLayout l = wave_frame_layout(f);
    EXPECT_EQ(9, l.error_detected_at);
    EXPECT_EQ("00010" "00000" "000000" "11111111" "111", wave_bit_string(l));
    EXPECT_EQ(WAVE_STATE_ACTIVE_ERROR_FLAG, l.bits[10].state);
    EXPECT_EQ(5, l.bits[15].index);
    EXPECT_EQ(WAVE_STATE_RECESSIVE_WAIT, l.bits[16].state);
    EXPECT_EQ(WAVE_STATE_ERROR_DELIM_LAST, l.bits[23].state);
    EXPECT_EQ(S_IFS_IM_BIT1, l.bits[24].state);
}

TEST(WaveLayout, MissingAcknowledgeAndOverloadFrames)
{
    WaveFrame f = frame(0x123, false, false, false, 1, {0x55});
    f.no_ack = true;
    const std::string plain = "0001001000110000010101010101010001101100011"; // through the CRC
    // ACK slot recessive; the transmitter flags from the ACK delimiter, the receivers see a form
    // error there and flag the six bits after it.
    EXPECT_EQ(plain + "1" + "1" + "0000000" + "11111111" + "111", wave_bit_string(wave_frame_layout(f)));

    f.no_ack = false;
    f.overload_frames = 2;
    const std::string overload = "0000000" "11111111";
    EXPECT_EQ(plain + "1" + "0" + "1" + "1111111" + overload + overload + "111",
              wave_bit_string(wave_frame_layout(f)));
}

} // namespace
