// The bitrate and clock-offset operations over packets queued by hand: their refusals and log
// texts, read and parse failures of crafted packets, estimates and statistics packet by packet,
// and the resets. The analyzer state is set up by hand (a queue and a device handle that names no
// device), so no card is needed.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "algorithms/alloc_fail.h"
#include "autobaud.h"
#include "carddrv_wave.h"
#include "clock_tolerance.h"
#include "common/debug_text.h"
#include "diag_state.h"
#include "driver_state.h"
#include "sxlinkw2.h"

namespace {

const HANDLE kDevice = (HANDLE)(uintptr_t)0x5152;
const HANDLE kOther = (HANDLE)(uintptr_t)0x5153;

struct Measure : ::testing::Test {
    void SetUp() override
    {
        attachedHandle = kDevice;
        ASSERT_EQ(0, diag_analyzer_alloc());
        clocktolerance_dealloc();
        sxplat_debug_clear();
    }
    void TearDown() override
    {
        allocFailNth(0, 0);
        clocktolerance_dealloc();
        diag_analyzer_free();
        attachedHandle = 0;
    }
    void autobaud()
    {
        diagData->triggertype = DIAG_PROGRAM_TYPE_AUTOBAUD;
        diagData->tag_data = static_cast<AutobaudHistogram *>(calloc(1, sizeof(AutobaudHistogram)));
        ASSERT_NE(nullptr, diagData->tag_data);
    }
    void queue(const std::vector<uint8_t> &packet)
    {
        ASSERT_EQ(int32_t(packet.size()), ddq_write(diagData, packet.data(), int32_t(packet.size())));
    }
    bool empty() { return ddq_space_left(diagData) == int32_t(diagData->size); }
};

// A type-1 packet of level runs of whole cycles (8 samples), alternating from recessive.
std::vector<uint8_t> runsPacket(const std::vector<uint32_t> &runs)
{
    std::vector<uint16_t> w = {wave_samples_word(0, 0xFF)};
    uint32_t level = 1;
    for (size_t i = 0; i < runs.size(); i++) {
        uint32_t cycles = runs[i] / 8;
        if (i > 0) {
            level ^= 1;
            w.push_back(wave_samples_word(0, level ? 0xFF : 0x00));
            cycles--;
        }
        while (cycles > 0) {
            uint32_t n = cycles < 128 ? cycles : 128;
            w.push_back(wave_samples_word(n - 1, level ? 0xFF : 0x00));
            cycles -= n;
        }
    }
    return wave_packet_build(WavePacketHeader(), w);
}

const std::vector<uint32_t> kBus500 = {1280, 2560, 3840, 5120, 6400};

std::vector<uint8_t> withType(uint32_t type)
{
    WavePacketHeader h;
    h.packet_type = type;
    return wave_packet_build(h, {});
}

// A packet whose length word frames 40 bytes, fewer than its header: SHORT_HEADER.
std::vector<uint8_t> shortHeader()
{
    std::vector<uint8_t> p = withType(1);
    p.resize(40);
    p[0] = 10;
    p[1] = p[2] = p[3] = 0;
    return p;
}

DiagBitrateResult untouched()
{
    DiagBitrateResult r;
    memset(&r, 0x5A, sizeof(r));
    return r;
}

TEST_F(Measure, BitrateRefusals)
{
    DiagBitrateResult r = untouched();
    EXPECT_EQ(-10, sxifDiagCalculateBitrate(kOther, &r));
    EXPECT_TRUE(debugHas("sxifDiagCalculateBitrate: No such handle!\n"));
    // Without a histogram, under another program, or without a result: -1 without a word.
    sxplat_debug_clear();
    EXPECT_EQ(-1, sxifDiagCalculateBitrate(kDevice, &r));
    diagData->triggertype = DIAG_PROGRAM_TYPE_AUTOBAUD;
    EXPECT_EQ(-1, sxifDiagCalculateBitrate(kDevice, &r));
    autobaud();
    EXPECT_EQ(-1, sxifDiagCalculateBitrate(kDevice, nullptr));
    diagData->triggertype = DIAG_PROGRAM_TYPE_NORMAL;
    EXPECT_EQ(-1, sxifDiagCalculateBitrate(kDevice, &r));
    EXPECT_EQ("", debugText());
    // An empty queue: -2, the result as it was.
    diagData->triggertype = DIAG_PROGRAM_TYPE_AUTOBAUD;
    EXPECT_EQ(-2, sxifDiagCalculateBitrate(kDevice, &r));
    DiagBitrateResult same = untouched();
    EXPECT_EQ(0, memcmp(&same, &r, sizeof(r)));

    DiagData *kept = diagData;
    diagData = nullptr;
    EXPECT_EQ(-30, sxifDiagCalculateBitrate(kDevice, &r));
    EXPECT_TRUE(debugHas("sxifDiagCalculateBitrate: DiagData can't be null!\n"));
    diagData = kept;
}

TEST_F(Measure, BitrateDrainsTheQueuePacketByPacket)
{
    autobaud();
    // One run of each length per packet: the first alone ties every period (16 wins), both
    // together give the worked example.
    queue(runsPacket(kBus500));
    queue(runsPacket(kBus500));
    DiagBitrateResult r = untouched();
    EXPECT_EQ(0, sxifDiagCalculateBitrate(kDevice, &r));
    EXPECT_TRUE(empty());
    EXPECT_EQ(500.0, r.bitrate);
    EXPECT_EQ(81, r.confidence);
    EXPECT_EQ(0u, r.reserved == 0x5A5A5A5Au ? 0u : 1u);
    EXPECT_EQ(0.0, r.secondBitrate);
    EXPECT_EQ(0, r.secondConfidence);
    EXPECT_EQ(2u, diagData->tag_data->bins[1280]);
    // Again with nothing queued: -2 and the estimate stays.
    EXPECT_EQ(-2, sxifDiagCalculateBitrate(kDevice, &r));
    EXPECT_EQ(500.0, r.bitrate);
}

TEST_F(Measure, BitrateStopsAtAPacketThatDoesNotParse)
{
    autobaud();
    queue(runsPacket(kBus500));
    queue(withType(5)); // not served: -17
    queue(runsPacket(kBus500));
    queue(shortHeader()); // any other status: -30
    queue(runsPacket({8, 8}));
    DiagBitrateResult r = untouched();
    EXPECT_EQ(-17, sxifDiagCalculateBitrate(kDevice, &r));
    EXPECT_EQ(5000.0, r.bitrate); // the estimate after the first packet
    EXPECT_EQ(1u, diagData->tag_data->bins[1280]);
    EXPECT_EQ(-30, sxifDiagCalculateBitrate(kDevice, &r));
    EXPECT_EQ(500.0, r.bitrate); // the next call went on with the following packet
    EXPECT_EQ(0, sxifDiagCalculateBitrate(kDevice, &r));
    EXPECT_TRUE(empty());
}

TEST_F(Measure, BitrateGivesTheReadsError)
{
    autobaud();
    // A length word that claims more than any packet: the read refuses it.
    std::vector<uint8_t> p = runsPacket({8});
    p[0] = 0xFF;
    p[1] = 0xFF;
    queue(p);
    DiagBitrateResult r = untouched();
    EXPECT_EQ(-1, sxifDiagCalculateBitrate(kDevice, &r));
    EXPECT_TRUE(debugHas("ERROR: sxifDiagCalculateBitrate: sxifDiagReadSampleRaw returned -1\n"));
}

TEST_F(Measure, BitrateResetRefusalsAndClear)
{
    EXPECT_EQ(-10, sxifDiagResetBitrateCalculation(kOther));
    EXPECT_TRUE(debugHas("sxifDiagResetBitrateCalculation: No such handle!\n"));
    EXPECT_EQ(-1, sxifDiagResetBitrateCalculation(kDevice));
    EXPECT_TRUE(debugHas("sxifDiagResetBitrateCalculation: diagData->triggertype has to be DIAG_PROGRAM_TYPE_AUTOBAUD!\n"));
    diagData->triggertype = DIAG_PROGRAM_TYPE_AUTOBAUD;
    EXPECT_EQ(-1, sxifDiagResetBitrateCalculation(kDevice));
    EXPECT_TRUE(debugHas("sxifDiagResetBitrateCalculation: diagData->tag_data can't be null!\n"));
    autobaud();
    queue(runsPacket(kBus500));
    DiagBitrateResult r = untouched();
    EXPECT_EQ(0, sxifDiagCalculateBitrate(kDevice, &r));
    // Stop and start run on a handle that names no device: their failures do not count.
    EXPECT_EQ(0, sxifDiagResetBitrateCalculation(kDevice));
    for (uint32_t b : diagData->tag_data->bins)
        ASSERT_EQ(0u, b);
    DiagData *kept = diagData;
    diagData = nullptr;
    EXPECT_EQ(-30, sxifDiagResetBitrateCalculation(kDevice));
    EXPECT_TRUE(debugHas("sxifDiagResetBitrateCalculation: DiagData can't be null!\n"));
    diagData = kept;
}

// One CAN FD frame without bit-rate switch from a sender whose clock runs off by ppm.
std::vector<uint8_t> framePacket(uint32_t id, int32_t ppm, uint32_t seed = 1)
{
    WaveFrame f;
    f.id = id;
    f.fdf = true;
    f.dlc = 10;
    for (int i = 0; i < 64; i++)
        f.data[i] = uint8_t(i * 29 + seed);
    WaveConfig cfg;
    cfg.skew_ppm = ppm;
    WaveCapture cap = wave_capture(f, cfg);
    EXPECT_EQ(1u, cap.analysis.packets.size());
    return cap.analysis.packets[0].bytes;
}

struct Out {
    double min = -1, max = -1, mean = -1, sd = -1;
    uint32_t count = 99;
};

TEST_F(Measure, ClockOffsetRefusals)
{
    Out o;
    EXPECT_EQ(-10, sxifDiagCalculateClockOffset(kOther, 1, &o.min, &o.max, &o.mean, &o.sd, &o.count));
    EXPECT_TRUE(debugHas("sxifDiagCalculateClockOffset: No such handle!\n"));
    diagData->triggertype = DIAG_PROGRAM_TYPE_AUTOBAUD;
    EXPECT_EQ(-1, sxifDiagCalculateClockOffset(kDevice, 1, &o.min, &o.max, &o.mean, &o.sd, &o.count));
    EXPECT_TRUE(debugHas("ERROR: triggertype != DIAG_PROGRAM_TYPE_NORMAL\n"));
    diagData->triggertype = DIAG_PROGRAM_TYPE_NORMAL;
    diagData->bitrate = 500000;
    double *d[4] = {&o.min, &o.max, &o.mean, &o.sd};
    for (int i = 0; i < 5; i++) {
        double *p[4] = {d[0], d[1], d[2], d[3]};
        uint32_t *c = &o.count;
        if (i < 4)
            p[i] = nullptr;
        else
            c = nullptr;
        EXPECT_EQ(-1, sxifDiagCalculateClockOffset(kDevice, 1, p[0], p[1], p[2], p[3], c)) << i;
    }
    EXPECT_EQ(-2, sxifDiagCalculateClockOffset(kDevice, 1, &o.min, &o.max, &o.mean, &o.sd, &o.count));
    EXPECT_EQ(99u, o.count);
    EXPECT_EQ(0u, idStorages.created); // nothing read, nothing made

    DiagData *kept = diagData;
    diagData = nullptr;
    EXPECT_EQ(-30, sxifDiagCalculateClockOffset(kDevice, 1, &o.min, &o.max, &o.mean, &o.sd, &o.count));
    EXPECT_TRUE(debugHas("sxifDiagCalculateClockOffset: DiagData can't be null!\n"));
    diagData = kept;
}

TEST_F(Measure, ClockOffsetFailuresOfReadParseAndMeasure)
{
    diagData->triggertype = DIAG_PROGRAM_TYPE_NORMAL;
    diagData->bitrate = 500000;
    Out o;
    std::vector<uint8_t> bad = framePacket(0x10, 0);
    bad[0] = 0xFF;
    bad[1] = 0xFF;
    queue(bad);
    EXPECT_EQ(-1, sxifDiagCalculateClockOffset(kDevice, 0x10, &o.min, &o.max, &o.mean, &o.sd, &o.count));
    EXPECT_TRUE(debugHas("sxDiagCalculateClockOffset failed -1\n"));
    ASSERT_EQ(0, ddq_reset(diagData));
    queue(withType(7));
    queue(shortHeader());
    EXPECT_EQ(-17, sxifDiagCalculateClockOffset(kDevice, 0x10, &o.min, &o.max, &o.mean, &o.sd, &o.count));
    EXPECT_EQ(-30, sxifDiagCalculateClockOffset(kDevice, 0x10, &o.min, &o.max, &o.mean, &o.sd, &o.count));
    EXPECT_TRUE(empty());
    // A bitrate without a bit time.
    diagData->bitrate = 0;
    queue(framePacket(0x10, 0));
    EXPECT_EQ(-30, sxifDiagCalculateClockOffset(kDevice, 0x10, &o.min, &o.max, &o.mean, &o.sd, &o.count));
    EXPECT_TRUE(debugHas("ERROR: clocktolerance_calc FAILED!\n"));
    EXPECT_TRUE(empty());
}

TEST_F(Measure, ClockOffsetCountsOnePacketPerCallAndResets)
{
    diagData->triggertype = DIAG_PROGRAM_TYPE_NORMAL;
    diagData->bitrate = 500000;
    // The same frame each time: every distance gets one more value per packet.
    for (uint32_t n = 0; n < 3; n++) {
        queue(framePacket(0x123, 500));
        queue(framePacket(0x456, -300));
    }
    Out a, b;
    for (uint32_t n = 1; n <= 3; n++) {
        // The next packet is 0x123's; asked for 0x456, whose count is that of the calls before.
        EXPECT_EQ(0, sxifDiagCalculateClockOffset(kDevice, 0x456, &b.min, &b.max, &b.mean, &b.sd, &b.count));
        EXPECT_EQ(n - 1, b.count);
        EXPECT_EQ(0, sxifDiagCalculateClockOffset(kDevice, 0x123, &a.min, &a.max, &a.mean, &a.sd, &a.count));
        EXPECT_EQ(n, a.count);
    }
    EXPECT_EQ(0, sxifDiagCalculateClockOffset(kDevice, 0x456, &b.min, &b.max, &b.mean, &b.sd, &b.count) + 2);
    // Farthest edges about 120 bits of 1,280 samples away: 2.5 samples over that distance.
    const double resolution = 2.5 / (100 * 1280.0);
    EXPECT_NEAR(500e-6, a.mean, resolution);
    EXPECT_LE(a.min, a.mean);
    EXPECT_GE(a.max, a.mean);
    Out c;
    EXPECT_EQ(-2, sxifDiagCalculateClockOffset(kDevice, 0x456, &c.min, &c.max, &c.mean, &c.sd, &c.count));
    queue(framePacket(0x456, -300, 9));
    EXPECT_EQ(0, sxifDiagCalculateClockOffset(kDevice, 0x456, &c.min, &c.max, &c.mean, &c.sd, &c.count));
    EXPECT_NEAR(-300e-6, c.mean, resolution);

    diagData->triggertype = DIAG_PROGRAM_TYPE_AUTOBAUD;
    sxplat_debug_clear();
    EXPECT_EQ(-1, sxifDiagResetClockOffsetCalculation(kDevice));
    EXPECT_TRUE(debugHas("ERROR: triggertype != DIAG_PROGRAM_TYPE_NORMAL\n"));
    diagData->triggertype = DIAG_PROGRAM_TYPE_NORMAL;
    EXPECT_EQ(-10, sxifDiagResetClockOffsetCalculation(kOther));
    EXPECT_TRUE(debugHas("sxifDiagResetClockOffsetCalculation: No such handle!\n"));
    EXPECT_EQ(0, sxifDiagResetClockOffsetCalculation(kDevice));
    EXPECT_EQ(1u, idStorages.created);
    EXPECT_EQ(nullptr, idStorages.root);
    Out z;
    EXPECT_EQ(0, clocktolerance_get(0x123, &z.min, &z.max, &z.mean, &z.sd, &z.count));
    EXPECT_EQ(0u, z.count);
}

// The statistics steps that cannot get memory answer -30 with their texts; the packet is gone,
// and what was counted stays.
TEST_F(Measure, ClockOffsetStatisticsStepsThatFail)
{
    diagData->triggertype = DIAG_PROGRAM_TYPE_NORMAL;
    diagData->bitrate = 500000;
    Out o;
    auto calc = [&](uint32_t id) {
        return sxifDiagCalculateClockOffset(kDevice, id, &o.min, &o.max, &o.mean, &o.sd, &o.count);
    };
    // The registry's first storage.
    queue(framePacket(0x10, 0));
    allocFailNth(sizeof(IdStorage), 1);
    EXPECT_EQ(-30, calc(0x10));
    EXPECT_TRUE(debugHas("ERROR: newIdStorage() : insufficient memory\n"));
    EXPECT_TRUE(debugHas("ERROR: clocktolerance_alloc FAILED!\n"));
    EXPECT_TRUE(empty());
    EXPECT_EQ(0u, idStorages.created);
    // The tree node of the identifier asked for (the frame's identifier takes a tree node and a
    // list node of the same size first): the frame is counted, the answer is -30.
    queue(framePacket(0x10, 0));
    allocFailNth(sizeof(OsTreeNode), 3);
    o.count = 99;
    EXPECT_EQ(-30, calc(0x20));
    allocFailNth(0, 0);
    EXPECT_TRUE(debugHas("ERROR: getIdStorage(32)\n failed.\n"));
    EXPECT_TRUE(debugHas("ERROR: clocktolerance_get FAILED!\n"));
    EXPECT_EQ(99u, o.count);
    EXPECT_EQ(0, clocktolerance_get(0x10, &o.min, &o.max, &o.mean, &o.sd, &o.count));
    EXPECT_EQ(1u, o.count);
    // A reset whose new registry cannot be made: -30, and the next calculation makes it.
    sxplat_debug_clear();
    allocFailNth(sizeof(IdStorage), 1);
    EXPECT_EQ(-30, sxifDiagResetClockOffsetCalculation(kDevice));
    EXPECT_TRUE(debugHas("ERROR: clocktolerance_alloc FAILED!\n"));
    EXPECT_EQ(0u, idStorages.created);
    queue(framePacket(0x10, 0));
    EXPECT_EQ(0, calc(0x10));
    EXPECT_EQ(1u, o.count);

    DiagData *kept = diagData;
    diagData = nullptr;
    EXPECT_EQ(-30, sxifDiagResetClockOffsetCalculation(kDevice));
    EXPECT_TRUE(debugHas("sxifDiagResetClockOffsetCalculation: DiagData can't be null!\n"));
    diagData = kept;
}

// The four exports trace before their checks: also a call refused before start-up writes its line.
TEST(MeasureExports, RefusedBeforeStartUpWithTheirTraceLine)
{
    ASSERT_EQ(0u, driverInitialized) << "this test runs before any start-up";
    sxplat_debug_clear();
    DiagBitrateResult r;
    double d;
    uint32_t c;
    EXPECT_EQ(canERR_NOT_INITIALISED, diagifCalculateBitrate(0, &r));
    EXPECT_EQ(canERR_NOT_INITIALISED, diagifResetBitrateCalculation(0));
    EXPECT_EQ(canERR_NOT_INITIALISED, diagifCalculateClockOffset(0, 1, &d, &d, &d, &d, &c));
    EXPECT_EQ(canERR_NOT_INITIALISED, diagifResetClockOffsetCalculation(0));
    EXPECT_EQ("diagifCalculateBitrate\ndiagifResetBitrateCalculation\ndiagifCalculateClockOffset\n"
              "diagifResetClockOffsetCalculation\n",
              debugText());
}

} // namespace
