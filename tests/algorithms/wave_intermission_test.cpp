// Frames back to back on a busy bus: a node with a frame waiting starts it in the third bit of the
// intermission, and every receiver, the analyzer included, takes that dominant bit as its SOF.
#include "algo_test_util.h"

namespace {

WaveFrame classic()
{
    WaveFrame f;
    f.id = 0x123;
    f.dlc = 8;
    for (int i = 0; i < 8; ++i)
        f.data[i] = uint8_t(0x11 * (i + 1));
    return f;
}

WaveFrame fdExtended()
{
    WaveFrame f;
    f.id = 0x1ABCDE5;
    f.ide = true;
    f.fdf = true;
    f.brs = true;
    f.dlc = 9; // 12 bytes
    for (int i = 0; i < 12; ++i)
        f.data[i] = uint8_t(0xF0 - i);
    return f;
}

// The first frame with its intermission cut after two bits, the second frame right behind.
WaveLayout backToBack(const WaveFrame& a, const WaveFrame& b)
{
    WaveLayout first = wave_frame_layout(a), second = wave_frame_layout(b);
    EXPECT_EQ(27u, first.bits.back().state) << "the layout ends with the third intermission bit";
    first.bits.pop_back();
    first.bits.insert(first.bits.end(), second.bits.begin(), second.bits.end());
    return first;
}

} // namespace

TEST(WaveIntermission, TheReceiverTakesADominantThirdBitAsStartOfFrame)
{
    WaveLayout both = backToBack(classic(), fdExtended());
    WaveReceiver rx;
    wave_rx_start(rx);
    int frames = 0, errors = 0;
    for (size_t k = 0; k < both.bits.size(); ++k) {
        WaveRxStep step = wave_rx_bit(rx, both.bits[k].level);
        frames += step.frame_done;
        errors += step.error;
    }
    EXPECT_EQ(2, frames);
    EXPECT_EQ(0, errors);
    EXPECT_EQ(0x1ABCDE5u, rx.id);
    EXPECT_TRUE(rx.done);
}

TEST(WaveIntermission, TheAnalyzerDecodesTheSecondFrame)
{
    for (uint32_t spw : {8u, 10u}) {
        SCOPED_TRACE(spw);
        WaveConfig cfg;
        cfg.samples_per_word = spw;
        const WaveFrame second = fdExtended();
        WaveSignal sig = wave_render(backToBack(classic(), second), cfg);
        WaveAnalysis an = wave_analyze(sig.samples, cfg);
        for (const WaveSamplePoint& sp : an.sample_points)
            EXPECT_FALSE(sp.error) << "at sample " << sp.sample;
        EXPECT_FALSE(an.rx.error);
        EXPECT_TRUE(an.rx.done);
        EXPECT_EQ(second.id, an.rx.id);

        // The SOF of the second frame is labelled as such where the third intermission bit would be.
        int sofs = 0;
        for (const WaveSamplePoint& sp : an.sample_points)
            sofs += sp.state == 1;
        EXPECT_EQ(2, sofs);

        // And the packets say so to the decoder.
        ASSERT_FALSE(an.packets.empty());
        auto r = new_record();
        for (const WavePacket& p : an.packets)
            ASSERT_EQ(PACKET_OK, parse(r.get(), p.bytes));
        EXPECT_EQ(1u, r->done);
        EXPECT_EQ(0u, r->error);
        EXPECT_EQ(second.id, r->id);
        EXPECT_EQ(1u, r->ide);
        EXPECT_EQ(1u, r->brs);
        EXPECT_EQ(9u, r->dlc);
        EXPECT_EQ(0, std::memcmp(second.data, r->data, 12));
    }
}
