/* Bit timings and sample counts no bus has, given to the analyzer by a careless host: the
 * program is refused or runs, and what it captures of real traffic reads and measures as data
 * or as a defined error. */
#include "export_table.h"

namespace hostile {
namespace {

// Each test follows one cycle: attach an analyzer to h0, give it a program, and if both the
// program and the start return 0, send frames with sendSome and read them with drain. The analyzer
// is detached at the end of each round so that the next attach starts afresh. A negative result
// counts as a defined refusal; a positive one fails.
class TimingTest : public HostileTest {
protected:
    Scratch s;

    // Frames leave through h1 with the ids 0x100 up to 0x100 + n - 1. The first id is the one
    // drain asks the clock offset for. A failed ASSERT returns from this helper alone, so the
    // caller still goes on to drain.
    void sendSome(uint32_t n = 6)
    {
        uint8_t data[8] = {0x55, 0xAA, 0, 0xFF, 1, 2, 3, 4};
        for (uint32_t i = 0; i < n; i++) {
            ASSERT_EQ(0, canifWrite(h1, 0x100 + i, data, 8, canMSG_STD));
        }
    }

    /* Everything the capture holds, read through every reading export. */
    int drain()
    {
        int read = 0;
        // A result other than canERR_NO_MESSAGE does not end the loop, so the limit of 50 keeps it
        // finite when the same error comes back on every call.
        for (int i = 0; i < 50; i++) {
            int32_t r = diagifReadSampleWait(h0, s.sample.get(), 10);
            EXPECT_LE(r, 0);
            if (r == canERR_NO_MESSAGE)
                break;
            read += r == 0;
        }
        // Starting at 0 keeps the bound check meaningful when the call fails without writing the
        // length.
        uint32_t n = 0;
        EXPECT_LE(diagifReadSampleRaw(h0, s.bytes, sizeof s.bytes, &n), 0);
        EXPECT_LE(n, sizeof s.bytes);
        EXPECT_LE(diagifCalculateBitrate(h0, &s.bitrate), 0);
        EXPECT_LE(diagifCalculateClockOffset(h0, 0x100, &s.d[0], &s.d[1], &s.d[2], &s.d[3], &s.u[0]), 0);
        return read;
    }
};

TEST_F(TimingTest, BusParametersAtTheirExtremes)
{
    const uint32_t M = 0xFFFFFFFFu;
    const uint32_t sets[][6] = {
        {0, 0, 0, 0, 0, 0}, {M, M, M, M, M, M}, {1, 1, 1, 1, 1, 1}, {0, 0x7FFFFFFF, 1, 1, 0x7FFFFFFF, 1},
        {0, 1, 1, 1, 1, 0x7FFFFFFF}, {0, 0, 0, 0, 0, 1},
    };
    for (const auto &v : sets) {
        ASSERT_EQ(0, diagifAttachAnalyzer(h0, 0));
        // Copying must succeed even for impossible values; a refusal is accepted from
        // diagifSetProgram or diagifStart, not from here.
        EXPECT_EQ(0, diagifCopyBusParams(h0, v[0], v[1], v[2], v[3], v[4], v[5]));
        int32_t r = diagifSetProgram(h0, diagPROGRAM_TYPE_NORMAL, "{}");
        EXPECT_LE(r, 0) << v[5];
        if (r == 0 && diagifStart(h0) == 0) {
            sendSome(3);
            drain();
        }
        EXPECT_EQ(0, diagifDetachAnalyzer(h0));
    }
}

TEST_F(TimingTest, ProgramTextsAtTheirExtremes)
{
    const char *texts[] = {
        R"({"brp":2147483647,"tseg1":2147483647,"tseg2":2147483647,"sjw":2147483647})",
        R"({"brp":1,"tseg1":1,"tseg2":1,"sjw":1,"brp_d":1,"tseg1_d":1,"tseg2_d":1,"sjw_d":1})",
        R"({"brp":1e300,"tseg1":-1e300,"tseg2":1e-300,"sjw":0})",
        R"({"brp":2,"tseg1":63,"tseg2":16,"sjw":16,"nbsample":-1})",
        R"({"brp":2,"tseg1":63,"tseg2":16,"sjw":16,"nbsample":2147483647})",
        R"({"brp":2,"tseg1":63,"tseg2":16,"sjw":16,"nbsample":0})",
        R"({"brp":2,"tseg1":63,"tseg2":16,"sjw":16,"brp_d":4294967296,"tseg1_d":1})",
        R"({"brp":"2","tseg1":[63],"tseg2":{"a":16},"sjw":null})",
    };
    for (uint32_t type : {diagPROGRAM_TYPE_NORMAL, diagPROGRAM_TYPE_AUTOBAUD}) {
        for (const char *text : texts) {
            // Three of the eight texts name nbsample, so autobaud runs 3 rounds and the normal
            // type 8.
            if (type == diagPROGRAM_TYPE_AUTOBAUD && strstr(text, "nbsample") == nullptr)
                continue; // under autobaud, the sample counts
            ASSERT_EQ(0, diagifAttachAnalyzer(h0, 0));
            int32_t r = diagifSetProgram(h0, type, text);
            EXPECT_LE(r, 0) << text;
            if (r == 0 && diagifStart(h0) == 0) {
                sendSome(3);
                drain();
                EXPECT_LE(diagifResetBitrateCalculation(h0), 0);
                EXPECT_LE(diagifResetClockOffsetCalculation(h0), 0);
            }
            EXPECT_EQ(0, diagifDetachAnalyzer(h0));
        }
    }
}

TEST_F(TimingTest, GenericProgramsOfEveryShortLength)
{
    std::vector<uint8_t> junk(4096);
    for (size_t i = 0; i < junk.size(); i++) {
        junk[i] = uint8_t(i * 37 + 11);
    }
    for (int32_t n : {1, 7, 64, 4096}) {
        ASSERT_EQ(0, diagifAttachAnalyzer(h0, 0));
        // The block is exactly n bytes long, so a read past the program leaves the allocation.
        // Passing junk directly would hide such a read inside its 4096 bytes.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size_t(n)]);
        memcpy(exact.get(), junk.data(), size_t(n));
        int32_t r = diagifSetGenericProgram(h0, exact.get(), n);
        EXPECT_LE(r, 0) << n;
        if (r == 0 && diagifStart(h0) == 0) {
            sendSome(2);
            drain();
        }
        EXPECT_EQ(0, diagifDetachAnalyzer(h0));
    }
}

} // namespace
} // namespace hostile
