/* Closing the handle that attached the analyzer, and shutting the library down, with an
 * acquisition running: the analyzer is stopped and detached and nothing is left behind. */
#include "analyzer_fixture.h"

#include "common/wait_until.h"

using namespace ant;

namespace {

class ThreadedAnalyzerRelease : public AnalyzerTest {};

TEST_F(ThreadedAnalyzerRelease, CloseStopsAndDetachesTheAnalyzerOfItsHandle)
{
    // A second handle on channel 1, so that what its close gives back can be counted.
    int32_t second = openChannel(1);
    ASSERT_GE(second, 0);
    canifClose(second);
    size_t threadsBefore = sxplat_live_threads(), handlesBefore = sxplat_live_handles();
    second = openChannel(1);
    ASSERT_GE(second, 0);
    ASSERT_EQ(0, diagifAttachAnalyzer(second, 0));
    ASSERT_EQ(0, diagifSetProgram(second, diagPROGRAM_TYPE_NORMAL, kProgram));
    ASSERT_EQ(0, diagifStart(second));
    for (uint32_t i = 0; i < 20; i++) {
        send(mixFrame(i));
    }
    ASSERT_TRUE(sxtestWaitUntil([&] { return ddq_space_left(diagData) < int32_t(diagData->size); }));
    EXPECT_EQ(0, canifClose(second));
    EXPECT_EQ(nullptr, diagData);
    EXPECT_EQ(nullptr, threadCtx);
    EXPECT_EQ(nullptr, currentProgram);
    EXPECT_EQ(0u, analyzerState().attached);
    EXPECT_EQ(0u, analyzerState().running);
    EXPECT_EQ(threadsBefore, sxplat_live_threads());
    EXPECT_EQ(handlesBefore, sxplat_live_handles());
    // Another handle may attach it now.
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    EXPECT_EQ(0, canifClose(tx)) << "closing a handle that did not attach leaves the analyzer";
    EXPECT_NE(nullptr, diagData);
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
}

TEST_F(ThreadedAnalyzerRelease, ShutdownStopsAndDetachesARunningAnalyzer)
{
    canifUnloadLibrary();
    size_t threads0 = sxplat_live_threads(), handles0 = sxplat_live_handles();
    uint32_t count = 0;
    ASSERT_EQ(0, canifEnumHardwareEx(&count));
    tx = openChannel(0);
    ax = openChannel(1);
    attachAndStart();
    for (uint32_t i = 0; i < 20; i++) {
        send(mixFrame(i));
    }
    ASSERT_TRUE(sxtestWaitUntil([&] { return ddq_space_left(diagData) < int32_t(diagData->size); }));
    EXPECT_EQ(0, canifUnloadLibrary());
    EXPECT_EQ(nullptr, diagData);
    EXPECT_EQ(nullptr, threadCtx);
    EXPECT_EQ(0u, analyzerState().attached);
    EXPECT_EQ(threads0, sxplat_live_threads());
    EXPECT_EQ(handles0, sxplat_live_handles());
    EXPECT_EQ(0u, carddrv_open_devices());
}

} // namespace
