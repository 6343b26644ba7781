// Acquisition: what channel 0 sends is what the analyzer of channel 1 hears, frame by frame,
// decoded by the library's decoder; the sender's clock deviation in the edges; the FIFO bound.
#include "capture_fixture.h"

#include "autobaud.h"

using namespace act;

namespace {

// Classic and CAN FD, with and without bit-rate switch, standard and extended, every length.
std::vector<Sent> everyShape()
{
    std::vector<Sent> frames;
    uint32_t n = 0;
    auto add = [&](bool ext, bool remote, bool fd, bool brs, uint32_t length) {
        Sent f{};
        f.id = ext ? (0x1234567u + n * 0x10101u) & 0x1FFFFFFFu : (0x100u + n * 37u) & 0x7FFu;
        f.ext = ext;
        f.remote = remote;
        f.fd = fd;
        f.brs = brs;
        f.length = length;
        for (int i = 0; i < 64; ++i)
            f.data[i] = uint8_t(n * 13 + i * 7 + 1);
        ++n;
        frames.push_back(f);
    };
    for (bool ext : {false, true}) {
        for (uint32_t dlc = 0; dlc <= 15; ++dlc)
            add(ext, false, false, false, dlc);
        add(ext, true, false, false, 4); // remote frame
        for (uint32_t bytes : {0u, 1u, 5u, 8u, 12u, 16u, 20u, 24u, 32u, 48u, 64u}) {
            add(ext, false, true, false, bytes);
            add(ext, false, true, true, bytes);
        }
    }
    return frames;
}

void expectHeard(const Sent &s, const Heard &h, size_t i)
{
    SCOPED_TRACE(i);
    EXPECT_TRUE(h.done);
    EXPECT_FALSE(h.error);
    EXPECT_EQ(s.id, h.id);
    EXPECT_EQ(uint32_t(s.ext), h.ide);
    EXPECT_EQ(uint32_t(s.remote), h.rtr);
    EXPECT_EQ(uint32_t(s.fd), h.fdf);
    EXPECT_EQ(uint32_t(s.brs), h.brs);
    EXPECT_EQ(0u, h.esi);
    EXPECT_EQ(s.fd ? fdDlc(s.length) : s.length, h.dlc);
    uint32_t bytes = s.remote ? 0 : s.fd ? s.length : std::min<uint32_t>(s.length, 8);
    uint8_t want[64] = {};
    std::memcpy(want, s.data, bytes);
    EXPECT_EQ(0, std::memcmp(want, h.data, 64));
    EXPECT_GT(h.nbits, 40u) << "bit records decoded";
}

} // namespace

TEST_F(BusCapture, FramesSentOnOneChannelAreWhatTheAnalyzerOfAnotherDecodes)
{
    for (uint32_t version : {0x40000u, 0x1000001u}) {
        SCOPED_TRACE(version);
        startSampleTrigger(version);
        ASSERT_TRUE(flush(rx).ok);
        const std::vector<Sent> frames = everyShape();
        for (const Sent &f : frames) {
            sendFrame(tx, f);
            drain(rx); // keep pace, as the library's reader does, and check no frame spans two reads
            ASSERT_TRUE(flush(rx).ok);
        }
        // Once more with everything left in the FIFO, so the reads see the whole stream.
        for (const Sent &f : frames)
            sendFrame(tx, f);
        std::vector<std::vector<uint8_t>> packets = drain(rx);
        std::vector<Heard> heard = decode(packets);
        ASSERT_EQ(frames.size(), heard.size());
        for (size_t i = 0; i < frames.size(); ++i)
            expectHeard(frames[i], heard[i], i);
        EXPECT_EQ(version == 0x1000001u ? 10u : 8u, heard[0].samplesPerWord);
        EXPECT_EQ(version == 0x1000001u ? 6u : 1u, heard[0].type);
        CarddrvAnalyzerState s = analyzerState(1);
        EXPECT_EQ(0u, s.framesLost);
        EXPECT_EQ(0u, s.fifoPackets);
    }
}

TEST_F(BusCapture, PacketsCarryTheAnalyzerClockAndCount)
{
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 0, 1));
    ASSERT_EQ(0, carddrv_clock_set(kDrv, 0, 123456));
    startSampleTrigger();
    Sent f{0x7FF, false, false, true, true, 64, {}};
    sendFrame(tx, f);
    sendFrame(tx, f);
    std::vector<std::vector<uint8_t>> packets = drain(rx);
    ASSERT_GE(packets.size(), 4u) << "a 64-byte frame at 500 kbit/s needs more than one packet";
    auto r = newRecord();
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(PACKET_OK, analyzer_packet_parse(r.get(), packets[i].data(), int32_t(packets[i].size())));
        EXPECT_EQ(i & 0xFF, r->seq) << "seq counts packets from the download";
        EXPECT_LE(packets[i].size(), size_t(CARDDRV_ANALYZER_PACKET_MAX));
    }
    std::vector<Heard> heard = decode(packets);
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(123456ull * 800, heard[0].timestamp) << "80 MHz cycles of the card clock";
    EXPECT_EQ(heard[0].timestamp, heard[1].timestamp) << "the clock stood still";
}

TEST_F(BusCapture, NothingIsCapturedWhileTheAnalyzerDoesNotRun)
{
    Sent f{0x55, false, false, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
    sendFrame(tx, f); // powered, no program
    ASSERT_TRUE(download(rx, std::vector<uint8_t>(1024, 0)).ok); // the halt
    sendFrame(tx, f);
    startSampleTrigger();
    ASSERT_EQ(1u, control(rx, TRIGGER_STOP).status);
    sendFrame(tx, f);
    CarddrvAnalyzerState s = analyzerState(1);
    EXPECT_EQ(0u, s.framesCaptured);
    EXPECT_EQ(0u, s.fifoPackets);
    // The sender's own analyzer hears the bus too, once it runs.
    ASSERT_EQ(1u, control(tx, ATTACH).status);
    ASSERT_EQ(1u, control(tx, POWER_UP).status);
    ASSERT_TRUE(download(tx, sampleTrigger({10, 11, 4, 1}, {2, 15, 4, 4})).ok);
    sendFrame(tx, f);
    EXPECT_EQ(1u, analyzerState(0).framesCaptured);
    EXPECT_EQ(0u, analyzerState(1).framesCaptured);
    // A channel on another bus hears nothing of it.
    ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, 0, 0, 2));
    ASSERT_EQ(1u, control(rx, TRIGGER_START).status);
    sendFrame(tx, f); // not acknowledged on bus 2, so not carried at all
    EXPECT_EQ(0u, analyzerState(1).framesCaptured);
}

// A wrong bit timing in the program is what a real analyzer would make of the bus: garbage.
TEST_F(BusCapture, TheProgramsTimingIsTheOneTheAnalyzerSamplesWith)
{
    ASSERT_TRUE(download(rx, sampleTrigger({5, 11, 4, 1}, {2, 15, 4, 4})).ok); // 1 Mbit/s
    Sent f{0x123, false, false, false, false, 8, {0xA5, 0x5A, 0xFF, 0, 0x0F, 0xF0, 0x33, 0xCC}};
    sendFrame(tx, f);
    std::vector<Heard> heard = decode(drain(rx));
    ASSERT_FALSE(heard.empty());
    bool right = false;
    for (const Heard &h : heard)
        right = right || (h.done && !h.error && h.id == 0x123 && h.dlc == 8);
    EXPECT_FALSE(right);
}

TEST_F(BusCapture, TheSendersClockDeviationStretchesEveryEdge)
{
    startSampleTrigger();
    Sent f{0x2AA, true, false, true, true, 16, {}};
    for (int i = 0; i < 16; ++i)
        f.data[i] = uint8_t(0x5A ^ i);
    std::vector<uint64_t> spans;
    const int32_t ppms[] = {0, -300, 500, 5000};
    for (int32_t ppm : ppms) {
        ASSERT_EQ(0, carddrv_channel_set_clock_ppm(kDrv, 0, 0, ppm));
        sendFrame(tx, f);
        std::vector<Heard> heard = decode(drain(rx));
        ASSERT_EQ(1u, heard.size());
        EXPECT_TRUE(heard[0].done) << ppm;
        spans.push_back(frameSpan(heard[0]));
    }
    // Each run is rendered at the stretched bit time and rounded to whole samples.
    for (size_t i = 1; i < spans.size(); ++i) {
        double expect = double(spans[0]) * (1.0 + ppms[i] * 1e-6);
        EXPECT_NEAR(expect, double(spans[i]), 2.0) << ppms[i] << " ppm over " << spans[0] << " samples";
    }
    EXPECT_EQ(5000, analyzerState(0).clockPpm);
    EXPECT_EQ(-1, carddrv_channel_set_clock_ppm(kDrv, 0, 0, 100000));
    EXPECT_EQ(-1, carddrv_channel_set_clock_ppm(kDrv, 0, 5, 0));
}

TEST_F(BusCapture, ASampleCountCutsTheCaptureShort)
{
    std::vector<uint8_t> img = sampleTrigger({10, 11, 4, 1}, {2, 15, 4, 4});
    setSetting(img, CARDDRV_ANALYZER_VERSION_DEFAULT, 3, 20000);
    setSetting(img, CARDDRV_ANALYZER_VERSION_DEFAULT, 10, 1);
    ASSERT_TRUE(download(rx, img).ok);
    sendFrame(tx, Sent{0x10, false, false, false, false, 8, {}});
    std::vector<Heard> heard = decode(drain(rx));
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(20000u, heard[0].samples);
    EXPECT_FALSE(heard[0].done);
    EXPECT_FALSE(heard[0].error);
}

TEST_F(BusCapture, ErrorFramesAreCapturedWithTheirError)
{
    startSampleTrigger();
    std::vector<uint8_t> rec(22, 0);
    rec[0] = 10;
    rec[12] = 0x01; // an error frame
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(tx, rec.data(), 22, &put, nullptr));
    std::vector<Heard> heard = decode(drain(rx));
    ASSERT_EQ(1u, heard.size());
    EXPECT_TRUE(heard[0].error);
}

// The autobaud program delivers the bus levels alone: runs of whole bits at the bus's bitrate,
// whatever it is, and no bit timing of the analyzer's own.
TEST_F(BusCapture, TheAutobaudProgramDeliversLevelRunsOfTheRealTraffic)
{
    struct Case {
        uint32_t version;
        uint32_t bitrate, tseg1, tseg2;
    } cases[] = {{0x40000, 500000, 11, 4}, {0x40000, 125000, 13, 2}, {0x1000001, 1000000, 31, 8},
                 {0x30000, 33333, 12, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bitrate);
        // Both channels at the case's bitrate (rate, tseg1, tseg2, sjw, samples), set off bus.
        for (HANDLE h : {tx, rx}) {
            std::vector<uint8_t> bp = words({c.bitrate, c.tseg1, c.tseg2, 1, 1, 0});
            ASSERT_TRUE(ioctl(h, DEACTIVATE, nullptr, 0).ok);
            ASSERT_TRUE(ioctl(h, SET_CHIP_PARAM, bp).ok);
            ASSERT_TRUE(ioctl(h, ACTIVATE, nullptr, 0).ok);
        }
        ASSERT_EQ(0, carddrv_analyzer_set(kDrv, 0, 1, 1, 0, c.version));
        ASSERT_TRUE(download(rx, image(CARDDRV_PROGRAM_OP_AUTOBAUD, c.version)).ok);
        ASSERT_TRUE(flush(rx).ok);
        for (uint32_t i = 0; i < 4; ++i)
            sendFrame(tx, Sent{0x100 + i * 0x55, i % 2 == 1, false, false, false, 8, {0x12, 0x34, uint8_t(i)}});
        std::vector<std::vector<uint8_t>> packets = drain(rx);
        ASSERT_GE(packets.size(), 4u);
        const uint32_t spw = c.version == 0x1000001u ? 10 : 8;
        const uint32_t bit = 80000000u / c.bitrate * spw;
        uint32_t whole = 0, runs = 0;
        // The library's estimator, fed the packets one by one, finds the bus's bitrate.
        std::unique_ptr<AutobaudHistogram> histogram(new AutobaudHistogram());
        DiagBitrateResult estimate{};
        auto rec = newRecord();
        for (const auto &p : packets) {
            ASSERT_EQ(PACKET_OK, analyzer_packet_parse(rec.get(), p.data(), int32_t(p.size())));
            autobaud_estimate(rec.get(), histogram.get(), &estimate);
        }
        if (80000000u / c.bitrate < 2048) { // the estimator's periods end at 2,047 clock cycles
            EXPECT_DOUBLE_EQ(c.bitrate / 1000.0, estimate.bitrate);
            EXPECT_GT(estimate.confidence, 0);
        }
        for (const auto &p : packets) {
            std::vector<Heard> one = decode({p}); // each packet on its own, as the estimator reads them
            ASSERT_EQ(1u, one.size());
            const Heard &h = one[0];
            EXPECT_FALSE(h.done);
            EXPECT_FALSE(h.error);
            EXPECT_EQ(0u, h.nbits) << "no bit timing";
            EXPECT_EQ(spw, h.samplesPerWord);
            for (size_t i = 1; i + 1 < h.runLengths.size(); ++i) { // runs cut by packet ends aside
                ++runs;
                whole += h.runLengths[i] % bit == 0 && h.runLengths[i] / bit >= 1 && h.runLengths[i] / bit <= 11;
            }
        }
        EXPECT_GT(runs, 100u);
        EXPECT_EQ(whole, runs) << "runs of whole bits";
    }
}

// Full: a frame whose packets do not all fit is lost whole, and what is queued stays whole frames.
TEST_F(BusCapture, AFullFifoLosesWholeFramesOnly)
{
    startSampleTrigger();
    ASSERT_EQ(0, carddrv_analyzer_set_fifo_capacity(kDrv, 0, 1, 40000));
    Sent f{0x321, false, false, true, true, 48, {}};
    for (int i = 0; i < 20; ++i)
        sendFrame(tx, f);
    CarddrvAnalyzerState s = analyzerState(1);
    EXPECT_GT(s.framesLost, 0u);
    EXPECT_GT(s.framesCaptured, 0u);
    EXPECT_EQ(20u, s.framesLost + s.framesCaptured);
    EXPECT_LE(s.fifoBytes, 40000u);
    std::vector<Heard> heard = decode(drain(rx));
    ASSERT_EQ(s.framesCaptured, heard.size());
    for (const Heard &h : heard) {
        EXPECT_TRUE(h.done);
        EXPECT_EQ(0x321u, h.id);
    }
    // Drained, it captures again.
    sendFrame(tx, f);
    EXPECT_EQ(s.framesCaptured + 1, analyzerState(1).framesCaptured);
}
