/* The analyzer's two measurements end to end: the bitrate of a bus found by the analyzer of
 * channel 1 from the traffic channel 0 sends, and the clock deviation of three senders on a second
 * card measured per identifier; their resets, detach and the faults of the bitrate reset. */
#include "analyzer_fixture.h"

#include <chrono>
#include <thread>

#include "clock_tolerance.h"
#include "common/wait_until.h"

using namespace ant;

namespace {

/* A bus timing as the host sets it: quanta per bit 1 + tseg1 + tseg2 of a whole prescaler. */
struct BusRate {
    uint32_t bitrate; /* bit/s, as the controller takes it (truncated) */
    uint32_t tseg1, tseg2;
    uint32_t cycles; /* analyzer clock cycles (80 MHz) per bit */
};

class ThreadedMeasure : public AnalyzerTest {
protected:
    void setBus(int32_t h, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2, uint32_t dataRate = 0,
                uint32_t dtseg1 = 0, uint32_t dtseg2 = 0)
    {
        ASSERT_EQ(0, canifBusOff(h));
        ASSERT_EQ(0, canifSetBusParams(h, bitrate, tseg1, tseg2, tseg2 < 16 ? tseg2 : 16, 1, 0)) << bitrate;
        if (dataRate != 0) {
            ASSERT_EQ(0, canifSetBusParamsFd(h, dataRate, dtseg1, dtseg2, dtseg2)) << dataRate;
        }
        ASSERT_EQ(0, canifBusOn(h));
    }

    /* Classic frames of mixed lengths and data, or CAN FD frames with bit-rate switch. */
    void sendTraffic(uint32_t frames, uint32_t seed, bool fd = false)
    {
        for (uint32_t i = 0; i < frames; i++) {
            Frame f;
            memset(&f, 0, sizeof f);
            f.id = (0x100 + 37 * (i + seed)) & 0x7FF;
            f.flags = canMSG_STD | (fd ? canMSG_FD | canMSG_FD_FLAG : 0);
            f.length = fd ? 64 : 1 + (i + seed) % 8;
            for (uint32_t k = 0; k < f.length; k++)
                f.data[k] = uint8_t((i + seed) * 53 + k * 11 + 7);
            send(f);
        }
    }
};

/* The estimate after each round of traffic until two rounds agree. */
struct Settled {
    DiagBitrateResult result;
    int rounds;
};

class ThreadedAutobaud : public ThreadedMeasure, public ::testing::WithParamInterface<BusRate> {
protected:
    Settled settle(bool fd = false)
    {
        Settled s;
        memset(&s, 0, sizeof s);
        double last = -1;
        for (s.rounds = 1; s.rounds <= 8; s.rounds++) {
            sendTraffic(24, uint32_t(s.rounds) * 100, fd);
            waitForPackets();
            EXPECT_EQ(0, diagifCalculateBitrate(ax, &s.result)) << "round " << s.rounds;
            if (s.result.bitrate == last)
                break;
            last = s.result.bitrate;
        }
        return s;
    }
};

TEST_P(ThreadedAutobaud, SettlesOnTheBusBitrate)
{
    const BusRate b = GetParam();
    setBus(tx, b.bitrate, b.tseg1, b.tseg2);
    setBus(ax, b.bitrate, b.tseg1, b.tseg2);
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_AUTOBAUD, "{}"));
    ASSERT_EQ(0, diagifStart(ax));
    Settled s = settle();
    /* The spectrum reaches periods up to 2,047 cycles: a slower bus (33.333 kbit/s, 2,400 cycles)
     * is found at half its bit time, its second harmonic. */
    const uint32_t period = b.cycles < 2048 ? b.cycles : b.cycles / 2;
    EXPECT_EQ(80000.0 / period, s.result.bitrate) << b.bitrate << " after " << s.rounds << " rounds";
    EXPECT_GE(s.result.confidence, 50) << b.bitrate;
    EXPECT_LE(s.result.confidence, 100);
    EXPECT_LT(s.rounds, 8) << "the estimate settles";
    printf("[ estimate ] %u bit/s: %.3f kbit/s, confidence %d %%, %d rounds\n", b.bitrate, s.result.bitrate,
           s.result.confidence, s.rounds);

    /* Nothing more captured: -2 and the result stays. */
    DiagBitrateResult again = s.result;
    EXPECT_EQ(canERR_NO_MESSAGE, diagifCalculateBitrate(ax, &again));
    EXPECT_EQ(0, memcmp(&again, &s.result, sizeof again));

    /* Reset: an empty histogram, the acquisition runs again, and the estimate is found anew. */
    EXPECT_EQ(0, diagifResetBitrateCalculation(ax));
    for (uint32_t bin : diagData->tag_data->bins)
        ASSERT_EQ(0u, bin);
    EXPECT_TRUE(analyzerState().running);
    Settled t = settle();
    EXPECT_EQ(s.result.bitrate, t.result.bitrate);
    EXPECT_EQ(0, diagifStop(ax));
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(ThreadedBuses, ThreadedAutobaud,
                         ::testing::Values(BusRate{33333, 13, 2, 2400}, BusRate{50000, 13, 2, 1600},
                                           BusRate{83333, 13, 2, 960}, BusRate{125000, 13, 2, 640},
                                           BusRate{250000, 13, 2, 320}, BusRate{500000, 13, 2, 160},
                                           BusRate{800000, 15, 4, 100}, BusRate{1000000, 13, 2, 80}),
                         [](const ::testing::TestParamInfo<BusRate> &i) { return std::to_string(i.param.bitrate) + "bps"; });

/* CAN FD frames with bit-rate switch and 64 data bytes: most runs are of the 2 Mbit/s data phase. */
TEST_F(ThreadedMeasure, AutobaudFindsTheDataPhaseOfFdFrames)
{
    setBus(tx, 500000, 13, 2, 2000000, 15, 4);
    setBus(ax, 500000, 13, 2, 2000000, 15, 4);
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_AUTOBAUD, "{}"));
    ASSERT_EQ(0, diagifStart(ax));
    DiagBitrateResult r;
    memset(&r, 0, sizeof r);
    for (int round = 0; round < 3; round++) {
        sendTraffic(16, uint32_t(round) * 50, true);
        waitForPackets();
        ASSERT_EQ(0, diagifCalculateBitrate(ax, &r));
    }
    EXPECT_EQ(2000.0, r.bitrate);
    EXPECT_GT(r.confidence, 0);
    printf("[ estimate ] 500 kbit/s with a 2 Mbit/s data phase: %.3f kbit/s, confidence %d %%\n", r.bitrate,
           r.confidence);
}

/* An idle bus gives the analyzer nothing to deliver: the queue stays empty and the result untouched. */
TEST_F(ThreadedMeasure, IdleBusAndEmptyQueue)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_AUTOBAUD, "{}"));
    DiagBitrateResult r;
    memset(&r, 0x77, sizeof r);
    const DiagBitrateResult before = r;
    EXPECT_EQ(canERR_NO_MESSAGE, diagifCalculateBitrate(ax, &r)) << "no acquisition yet";
    ASSERT_EQ(0, diagifStart(ax));
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); /* the reader thread's idle pass */
    EXPECT_EQ(0u, analyzerState().framesCaptured);
    EXPECT_EQ(canERR_NO_MESSAGE, diagifCalculateBitrate(ax, &r));
    EXPECT_EQ(0, memcmp(&before, &r, sizeof r));
    /* Under the sample trigger the bitrate operations refuse, the clock-offset ones answer. */
    ASSERT_EQ(0, diagifStop(ax));
    ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, kProgram));
    EXPECT_EQ(canERR_PARAM, diagifCalculateBitrate(ax, &r));
    sxplat_debug_clear();
    EXPECT_EQ(canERR_PARAM, diagifResetBitrateCalculation(ax));
    EXPECT_TRUE(debugHas("sxifDiagResetBitrateCalculation: diagData->triggertype has to be DIAG_PROGRAM_TYPE_AUTOBAUD!\n"));
    double d[4];
    uint32_t c = 7;
    EXPECT_EQ(canERR_NO_MESSAGE, diagifCalculateClockOffset(ax, 0x100, &d[0], &d[1], &d[2], &d[3], &c));
    /* An open handle that did not attach the analyzer reaches the operation, which refuses it. */
    sxplat_debug_clear();
    EXPECT_EQ(canERR_INVALID_HANDLE, diagifCalculateBitrate(tx, &r));
    EXPECT_TRUE(debugHas("sxifDiagCalculateBitrate: No such handle!\n"));
    EXPECT_EQ(canERR_INVALID_HANDLE, diagifResetClockOffsetCalculation(tx));
    for (int32_t bad : {-1, 64}) {
        EXPECT_EQ(canERR_INVALID_HANDLE, diagifCalculateBitrate(bad, &r));
        EXPECT_EQ(canERR_INVALID_HANDLE, diagifResetBitrateCalculation(bad));
        EXPECT_EQ(canERR_INVALID_HANDLE, diagifCalculateClockOffset(bad, 1, &d[0], &d[1], &d[2], &d[3], &c));
        EXPECT_EQ(canERR_INVALID_HANDLE, diagifResetClockOffsetCalculation(bad));
    }
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
}

/* Every request the bitrate reset makes (stop: power down, halt program; start: trigger stop,
 * flush, power up, program), failed in turn: the reset still answers 0, the histogram is empty, the
 * failure is logged, and nothing is left once detached. */
TEST_F(ThreadedMeasure, FaultsOfTheRequestsTheBitrateResetMakes)
{
    struct Fault {
        uint32_t code, sub;
        const char *log;
    };
    const Fault faults[] = {
        {0x80002930u, 54, "ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_POWER_DOWN_ANALYZER\n"},
        {0x80002940u, 0, "ERROR: Could not download halt program\n"},
        {0x80002930u, 2, "ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_TRIGGER_STOP\n"},
        {0x8000293Cu, 0, "ERROR: Failed call to ZDEV_IOCTL_ZDI_FLUSH\n"},
        {0x80002930u, 53, "ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_POWER_UP_ANALYZER\n"},
        {0x80002940u, 0, "ERROR: Could not download analyzer program\n"},
    };
    int n = 0;
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.log);
        ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
        ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_AUTOBAUD, "{}"));
        ASSERT_EQ(0, diagifStart(ax));
        sendTraffic(4, 7);
        waitForPackets();
        DiagBitrateResult r;
        ASSERT_EQ(0, diagifCalculateBitrate(ax, &r));
        /* The halt program is the first download of the reset, the analyzer program the second. */
        CarddrvRule rule;
        carddrv_rule_init(&rule);
        rule.op = CARDDRV_OP_CONTROL;
        rule.code = f.code;
        rule.matchWord0 = f.sub != 0;
        rule.word0 = f.sub;
        rule.nth = strstr(f.log, "analyzer program") != nullptr ? 2 : 1;
        rule.fail = 1;
        rule.error = 31; /* ERROR_GEN_FAILURE */
        ASSERT_EQ(0, carddrv_rule_add(&rule));
        sxplat_debug_clear();
        EXPECT_EQ(0, diagifResetBitrateCalculation(ax));
        EXPECT_TRUE(debugHas(f.log));
        carddrv_rules_clear();
        for (uint32_t bin : diagData->tag_data->bins)
            ASSERT_EQ(0u, bin);
        EXPECT_EQ(0, diagifStop(ax));
        EXPECT_EQ(0, diagifDetachAnalyzer(ax));
        expectNothingLeft();
        n++;
    }
    EXPECT_EQ(6, n);
}

/* Three senders on a second card of three channels, on the same bus, with their own clock
 * deviations, each sending CAN FD frames with bit-rate switch under its own identifier. The bus
 * runs at 1 Mbit/s (80 cycles, sample point at 64) with a 2 Mbit/s data phase (40 cycles, SEG2 16),
 * so that the FDF-to-CRC-delimiter range, which starts in the nominal phase, lasts whole data bits
 * (r0 80 + BRS 64 + 16 = 4 data bits). The statistics measure that range with the data bit time:
 * the text leaves "brp" out and the host's bus values carry the data phase (brp 1, tseg1 23,
 * tseg2 16), so the nominal bitrate of the program is 2 Mbit/s. */
class ThreadedClockOffset : public ThreadedMeasure {
protected:
    static constexpr const char *kClockProgram = R"({"tseg1":63,"tseg2":16,"sjw":16,)"
                                                 R"("brp_d":1,"tseg1_d":23,"tseg2_d":16,"sjw_d":16})";
    int32_t senders[3] = {-1, -1, -1};

    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        CarddrvCardConfig cfg;
        carddrv_card_config_default(&cfg);
        cfg.channelCount = 3;
        cfg.serial = 10003;
        ASSERT_EQ(0, carddrv_card_add(kDrv, 1, &cfg));
        ASSERT_EQ(0, carddrv_reg_set_dword(kDrv, "MaxCards", 2));
        uint32_t count = 0;
        ASSERT_EQ(0, canifEnumHardwareEx(&count));
        ASSERT_EQ(5u, count);
        tx = open(0);
        ax = open(1);
        for (int c = 0; c < 3; c++)
            senders[c] = open(2 + c);
        threads = sxplat_live_threads();
        handles = sxplat_live_handles();
        sxplat_debug_clear();
    }

    int32_t open(int32_t channel)
    {
        int32_t h = canifOpenInternal(channel, uint32_t(20 + channel), 0, canOPEN_FD);
        EXPECT_GE(h, 0) << channel;
        EXPECT_EQ(0, canifSetBusParams(h, 1000000, 63, 16, 16, 1, 0));
        EXPECT_EQ(0, canifSetBusParamsFd(h, 2000000, 23, 16, 16));
        EXPECT_EQ(0, canifBusOn(h));
        return h;
    }

    /* 20 data bytes: the frame fits in one packet, and its data phase is longer than 127 bits. */
    void sendFd(int32_t h, uint32_t id)
    {
        uint8_t data[20];
        for (int k = 0; k < 20; k++)
            data[k] = uint8_t(id * 3 + k * 29 + 1);
        ASSERT_EQ(0, canifWrite(h, id, data, 20, (id > 0x7FF ? canMSG_EXT : canMSG_STD) | canMSG_FD | canMSG_FD_FLAG));
    }

    void start(const char *program = kClockProgram, uint32_t bitrate = 2000000)
    {
        ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
        ASSERT_EQ(0, diagifCopyBusParams(ax, 0, 23, 16, 16, 0, 1));
        ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, program));
        ASSERT_EQ(bitrate, diagData->bitrate);
        ASSERT_EQ(0, diagifStart(ax));
        CarddrvAnalyzerState st = analyzerState();
        EXPECT_EQ(80u, st.nominal.brp * (1 + st.nominal.tseg1 + st.nominal.tseg2));
        EXPECT_EQ(64u, st.nominal.brp * (1 + st.nominal.tseg1));
        EXPECT_EQ(40u, st.data.brp * (1 + st.data.tseg1 + st.data.tseg2));
    }
};

struct Offset {
    double min = -1, max = -1, mean = -1, sd = -1;
    uint32_t count = 99;
};

TEST_F(ThreadedClockOffset, EachSendersDeviationUnderItsIdentifier)
{
    const int32_t ppm[3] = {-300, 0, 500};
    const uint32_t ids[3] = {0x101, 0x1ABCDEF, 0x303};
    for (uint32_t c = 0; c < 3; c++)
        ASSERT_EQ(0, carddrv_channel_set_clock_ppm(kDrv, 1, c, ppm[c]));
    start();
    /* One sample (1/640 us) over the farthest measured edge, about 127 data bits (40,640
     * samples) away, is 25 ppm; the edges lie on whole samples and the measurement counts one
     * sample more than the distance: 2.5 samples over that distance. */
    const double resolution = 2.5 / (120 * 320.0);
    Offset o[3];
    for (uint32_t round = 1; round <= 3; round++) {
        for (uint32_t c = 0; c < 3; c++) {
            sendFd(senders[c], ids[c]);
            waitForPackets();
            Offset other;
            /* One packet per call: the frame just sent, under its own identifier. */
            ASSERT_EQ(0, diagifCalculateClockOffset(ax, ids[(c + 1) % 3], &other.min, &other.max, &other.mean,
                                                    &other.sd, &other.count));
            EXPECT_EQ(c == 2 ? round : round - 1, other.count) << "the next sender's count stays";
            ASSERT_EQ(0, diagifCalculateClockOffset(ax, ids[c], &o[c].min, &o[c].max, &o[c].mean, &o[c].sd,
                                                    &o[c].count) + 2)
                << "the queue is empty after the frame";
            ASSERT_EQ(canERR_NO_MESSAGE, diagifCalculateClockOffset(ax, ids[c], &o[c].min, &o[c].max, &o[c].mean,
                                                                    &o[c].sd, &o[c].count));
        }
    }
    for (uint32_t c = 0; c < 3; c++) {
        SCOPED_TRACE(ppm[c]);
        EXPECT_EQ(99u, o[c].count) << "-2 leaves the outputs";
        Offset s;
        sendFd(senders[c], ids[c]);
        waitForPackets();
        ASSERT_EQ(0, diagifCalculateClockOffset(ax, ids[c], &s.min, &s.max, &s.mean, &s.sd, &s.count));
        EXPECT_EQ(4u, s.count) << "one value per frame at the farthest distance";
        EXPECT_NEAR(ppm[c] * 1e-6, s.mean, resolution);
        EXPECT_LE(s.min, s.mean);
        EXPECT_GE(s.max, s.mean);
        EXPECT_GE(s.sd, 0.0);
        printf("[ clock ] %+d ppm sender: mean %+.1f ppm, min %+.1f, max %+.1f, sd %.2f ppm, count %u\n", ppm[c],
               s.mean * 1e6, s.min * 1e6, s.max * 1e6, s.sd * 1e6, s.count);
    }

    /* Reset: every identifier empty, the next frame starts afresh. */
    EXPECT_EQ(0, diagifResetClockOffsetCalculation(ax));
    Offset z;
    sendFd(senders[2], ids[2]);
    waitForPackets();
    ASSERT_EQ(0, diagifCalculateClockOffset(ax, ids[0], &z.min, &z.max, &z.mean, &z.sd, &z.count));
    EXPECT_EQ(0u, z.count);
    EXPECT_EQ(0.0, z.mean);
    ASSERT_EQ(0, clocktolerance_get(ids[2], &z.min, &z.max, &z.mean, &z.sd, &z.count));
    EXPECT_EQ(1u, z.count);

    /* Detach frees the statistics; attached again, they start empty. */
    EXPECT_EQ(0, diagifStop(ax));
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    EXPECT_EQ(0u, idStorages.created);
    EXPECT_EQ(nullptr, idStorages.root);
    expectNothingLeft();
}

/* A classic frame labels its FDF position (r0) FDF as well, so it is measured too, from there to
 * its CRC delimiter: with a program whose nominal bitrate is the bus's (the text gives "brp"), at
 * the nominal bit time. At the data bit time of the test above its runs of three or more bits
 * (six data bits) end the measurement as an error frame would. */
TEST_F(ThreadedClockOffset, ClassicFrameIsMeasuredFromItsFdfPosition)
{
    ASSERT_EQ(0, carddrv_channel_set_clock_ppm(kDrv, 1, 0, 500));
    start(R"({"brp":1,"tseg1":63,"tseg2":16,"sjw":16,"brp_d":1,"tseg1_d":23,"tseg2_d":16,"sjw_d":16})", 1000000);
    uint8_t data[8] = {0x55, 0x0F, 0xF0, 0x33, 0xCC, 0x5A, 0xA5, 0x99};
    ASSERT_EQ(0, canifWrite(senders[0], 0x222, data, 8, canMSG_STD));
    waitForPackets();
    Offset s;
    ASSERT_EQ(0, diagifCalculateClockOffset(ax, 0x222, &s.min, &s.max, &s.mean, &s.sd, &s.count));
    EXPECT_EQ(1u, s.count);
    EXPECT_NEAR(500e-6, s.mean, 2.5 / (60 * 640.0));
    EXPECT_FALSE(debugHas("WARNING: do_stat: No data phase detected\n"));
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
}

} // namespace
