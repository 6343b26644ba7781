/* Every device-service and analyzer export before start-up, after shutdown, and on handles that
 * name no open channel: the defined refusal, and no request reaches the card. */
#include "export_table.h"

namespace hostile {
namespace {

class HandleTest : public HostileTest {
protected:
    Scratch s;
    std::vector<HandleCall> calls = handleCalls(s);

    void expectEachGives(int32_t handle, bool beforeStart, const char *what)
    {
        for (const HandleCall &c : calls) {
            int64_t want = beforeStart ? c.beforeStart : c.badHandle;
            EXPECT_EQ(want, c.call(handle)) << c.name << " on " << what << " handle " << handle;
        }
    }
};

TEST_F(HandleTest, BeforeStartUpEveryExportIsNotInitialised)
{
    canifUnloadLibrary();
    carddrv_log_clear();
    for (int32_t h : {0, 1, -1, INT32_MAX}) {
        expectEachGives(h, true, "unloaded");
    }
    EXPECT_EQ(0u, carddrv_log_count()) << "nothing reaches the card";
}

TEST_F(HandleTest, HandlesOutOfRangeOrNeverOpenedAreInvalid)
{
    for (int32_t h : kBadHandles) {
        expectEachGives(h, false, "bad");
    }
    EXPECT_EQ(0u, carddrv_log_count()) << "nothing reaches the card";
}

TEST_F(HandleTest, ClosedHandleIsInvalid)
{
    int32_t closed = open(0);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(0, canifClose(closed));
    carddrv_log_clear();
    expectEachGives(closed, false, "closed");
    EXPECT_EQ(0u, carddrv_log_count()) << "nothing reaches the card";
}

TEST_F(HandleTest, AfterUnloadBetweenCallsEveryExportIsNotInitialised)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(h0, 0));
    int64_t v = openVar(h0);
    ASSERT_EQ(0, canifUnloadLibrary());
    expectEachGives(h0, true, "unloaded");
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifScriptEnvvarGetInt(v, (int32_t *)s.u));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifScriptEnvvarClose(v));
    // Started again, the old handle numbers name the new handles only.
    start();
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarClose(v)) << "the table was cleared at shutdown";
    EXPECT_EQ(0, diagifAttachAnalyzer(h0, 0)) << "the analyzer was detached at shutdown";
}

/* Every export on an open handle of the other channel, which has no I/O pins and whose analyzer
 * another handle attached: I/O pins refuse it, the analyzer's operations do not know it, and
 * every other call gives an answer. */
TEST_F(HandleTest, HandleOfAnotherChannelKind)
{
    attachAndStart(h0);
    for (const HandleCall &c : calls) {
        int64_t r = c.call(h1);
        if (c.name.rfind("sxifIo", 0) == 0) {
            EXPECT_EQ(canERR_UNSUPPORTED_FEATURE, r) << c.name;
        } else if (c.name == "diagifStart" || c.name == "diagifStop" || c.name == "diagifReadSample" ||
                   c.name == "diagifReadSampleRaw" || c.name == "diagifReadSampleWait" ||
                   c.name == "diagifCopyBusParams" || c.name == "diagifSetProgram" ||
                   c.name == "diagifSetGenericProgram" || c.name == "diagifCalculateBitrate" ||
                   c.name == "diagifResetBitrateCalculation" || c.name == "diagifCalculateClockOffset" ||
                   c.name == "diagifResetClockOffsetCalculation") {
            EXPECT_EQ(canERR_INVALID_HANDLE, r) << c.name << " through a handle the analyzer was not attached by";
        } else {
            EXPECT_LE(r, int64_t(INT32_MAX)) << c.name;
        }
    }
    uint32_t state = 0;
    EXPECT_EQ(0, diagifGetAnalyzerState(h0, &state)) << "the analyzer attached through h0 is still there";
}

TEST_F(HandleTest, ExportsWithoutHandle)
{
    char name[8];
    uint32_t hw = 9, bus = 9;
    for (int32_t index : {31, -1, INT32_MIN, INT32_MAX}) {
        hw = bus = 9;
        EXPECT_EQ(canERR_PARAM, sxifGetSupportedInterfaceInfo(index, name, sizeof name, &hw, &bus)) << index;
        EXPECT_EQ(0u, hw);
        EXPECT_EQ(0u, bus);
    }
    EXPECT_EQ(0, sxifGetSupportedInterfaceInfo(30, nullptr, 0xFFFFFFFFu, nullptr, nullptr));
    EXPECT_EQ(0, sxifGetSupportedInterfaceInfo(0, name, 1, nullptr, nullptr));
    EXPECT_EQ('\0', name[0]);
    canifUnloadLibrary();
    EXPECT_EQ(0, sxifGetSupportedInterfaceInfo(0, name, sizeof name, &hw, &bus));
    EXPECT_STREQ("Virtual", name);
    for (uint32_t v : {0u, 1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(canERR_NOT_IMPLEMENTED, sxifFileGetSystemData(v, v, v));
        EXPECT_EQ(canERR_NOT_IMPLEMENTED, sxifScriptGetMaxEnvvarSize(int64_t(v) << 32 | v));
    }
}

} // namespace
} // namespace hostile
