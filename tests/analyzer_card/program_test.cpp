// What the analyzer reads from a downloaded image: the program kind from its first instruction and
// a sample trigger's settings at the places its version's layout gives them.
#include "analyzer_fixture.h"

using namespace act;

namespace {

class AnalyzerProgram : public CarddrvTest {
protected:
    // Attaches channel 0 with the given version, downloads the image and returns the state.
    CarddrvAnalyzerState load(uint32_t version, const std::vector<uint8_t> &img)
    {
        EXPECT_EQ(0, carddrv_analyzer_set(kDrv, 0, 0, 1, 0, version));
        if (!h) {
            h = open("sxpcie0a.init");
            EXPECT_EQ(1u, control(h, ATTACH).status);
            EXPECT_EQ(1u, control(h, POWER_UP).status);
        }
        EXPECT_TRUE(download(h, img).ok);
        return analyzerState();
    }
    HANDLE h = nullptr;
};

void expectTiming(const CarddrvAnalyzerTiming &t, uint32_t brp, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                  const char *what)
{
    EXPECT_EQ(brp, t.brp) << what;
    EXPECT_EQ(tseg1, t.tseg1) << what;
    EXPECT_EQ(tseg2, t.tseg2) << what;
    EXPECT_EQ(sjw, t.sjw) << what;
}

} // namespace

TEST_F(AnalyzerProgram, SampleTriggerSettingsPerLayout)
{
    // Every served version and one that is not (the analyzer of an unserved version reads layout C).
    for (uint32_t version : {0x30000u, 0x40000u, 0x60000u, 0x1000001u, 0x50000u}) {
        SCOPED_TRACE(version);
        // The settings the built-in images carry, untouched.
        CarddrvAnalyzerState s = load(version, image(CARDDRV_PROGRAM_OP_SAMPLE_TRIGGER, version));
        EXPECT_EQ(CARDDRV_PROGRAM_SAMPLE_TRIGGER, s.programKind);
        EXPECT_EQ(1u, s.running);
        expectTiming(s.nominal, 1, 59, 20, 16, "built-in nominal");
        expectTiming(s.data, 2, 6, 3, 1, "built-in data");
        EXPECT_EQ(1u, s.nbsample);
        EXPECT_EQ(1u, s.nbsampleEnabled);
        EXPECT_EQ(version == 0x1000001u ? 10u : 8u, s.samplesPerWord);

        // As create_trigger writes them: 1 Mbit/s nominal, 4 Mbit/s data, no sample count.
        s = load(version, sampleTrigger({1, 63, 16, 16}, {2, 7, 2, 2}, version));
        expectTiming(s.nominal, 1, 63, 16, 16, "written nominal");
        expectTiming(s.data, 2, 7, 2, 2, "written data");
        EXPECT_EQ(0u, s.nbsampleEnabled);

        std::vector<uint8_t> counted = sampleTrigger({4, 15, 4, 1}, {1, 7, 2, 1}, version);
        setSetting(counted, version, 3, 0xBEEF);
        setSetting(counted, version, 10, 1);
        s = load(version, counted);
        EXPECT_EQ(0xBEEFu, s.nbsample);
        EXPECT_EQ(1u, s.nbsampleEnabled);
        expectTiming(s.nominal, 4, 15, 4, 1, "counted nominal");
    }
}

TEST_F(AnalyzerProgram, TheLayoutDecidesWhichWordsAreRead)
{
    // A layout-B image read by a layout-C analyzer finds its sample count elsewhere.
    std::vector<uint8_t> b = sampleTrigger({1, 63, 16, 16}, {1, 15, 4, 4}, 0x30000);
    setSetting(b, 0x30000, 3, 500);
    setSetting(b, 0x30000, 10, 1);
    EXPECT_EQ(500u, load(0x30000, b).nbsample);
    CarddrvAnalyzerState c = load(0x40000, b);
    EXPECT_EQ(uint32_t(b[40] | b[41] << 8), c.nbsample) << "layout C reads offset 40";
    EXPECT_NE(500u, c.nbsample);
}

TEST_F(AnalyzerProgram, KindsByFirstInstruction)
{
    struct Case {
        std::vector<uint8_t> img;
        uint32_t kind;
        uint32_t running;
    };
    std::vector<uint8_t> zero(1024, 0), odd = image(0x03), highOnly = image(0x00);
    Case cases[] = {
        {image(CARDDRV_PROGRAM_OP_AUTOBAUD), CARDDRV_PROGRAM_AUTOBAUD, 1},
        {image(CARDDRV_PROGRAM_OP_SAMPLE_TRIGGER), CARDDRV_PROGRAM_SAMPLE_TRIGGER, 1},
        {zero, CARDDRV_PROGRAM_HALT, 0}, // the empty generic program
        {odd, CARDDRV_PROGRAM_HALT, 0},
        {highOnly, CARDDRV_PROGRAM_HALT, 0},
    };
    for (const Case &c : cases) {
        CarddrvAnalyzerState s = load(0x40000, c.img);
        EXPECT_EQ(c.kind, s.programKind);
        EXPECT_EQ(c.running, s.running);
        if (c.kind != CARDDRV_PROGRAM_SAMPLE_TRIGGER) {
            EXPECT_EQ(0u, s.nominal.brp) << "no settings outside a sample trigger";
        }
    }
    EXPECT_EQ(5u, analyzerState().downloads);
}
