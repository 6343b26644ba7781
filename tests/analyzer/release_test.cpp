/* Closing the handle that attached the analyzer, and shutting the library down, with an
 * acquisition running: the analyzer is stopped and detached and nothing is left behind. */
#include "analyzer_fixture.h"

#include "common/wait_until.h"

#include <atomic>
#include <thread>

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

/* A reader waiting without a limit, or reading in a loop, while another thread closes the handle
 * or unloads the library (the usual way a host ends its reader): the reads end at once with a
 * defined error and touch neither the queue nor the event after the release freed them. */
struct ReleaseCase {
    const char *name;
    bool unload;
    bool waiting; // one wait without a limit; else reads in a loop
};

class ThreadedAnalyzerReaderRelease : public AnalyzerTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ThreadedAnalyzerReaderRelease, EndsTheReadsOfAnotherThread)
{
    const ReleaseCase &c = GetParam();
    attachAndStart();
    std::atomic<bool> entered{false}, done{false};
    std::atomic<int32_t> result{1};
    std::thread reader([&] {
        DiagSample sample;
        int32_t r;
        if (c.waiting) {
            entered = true;
            r = diagifReadSampleWait(ax, &sample, -1);
        } else {
            uint8_t raw[8196]; // the largest packet
            uint32_t length = 0;
            do {
                entered = true;
                r = diagifReadSample(ax, &sample, 1);
                if (r == 0 || r == canERR_NO_MESSAGE) {
                    r = diagifReadSampleRaw(ax, raw, sizeof raw, &length);
                }
            } while (r == 0 || r == canERR_NO_MESSAGE);
        }
        result = r;
        done = true;
    });
    ASSERT_TRUE(sxtestWaitUntil([&] { return entered.load(); }));
    if (c.waiting) {
        // Into its wait: the queue is empty, nothing is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(done.load());
    } else {
        for (uint32_t i = 0; i < 10; i++) {
            send(mixFrame(i));
        }
    }
    if (c.unload) {
        EXPECT_EQ(0, canifUnloadLibrary());
    } else {
        EXPECT_EQ(0, canifClose(ax));
    }
    EXPECT_TRUE(sxtestWaitUntil([&] { return done.load(); })) << "the read did not end";
    reader.join();
    // No sample: what the reads say depends on how far the release got, but it is an error.
    EXPECT_LT(result.load(), 0);
    EXPECT_EQ(nullptr, diagData);
    EXPECT_EQ(nullptr, threadCtx);
    if (!c.unload) {
        ax = -1;
    }
}

const ReleaseCase kReleaseCases[] = {
    {"WaitThenClose", false, true},
    {"WaitThenUnload", true, true},
    {"ReadsThenClose", false, false},
    {"ReadsThenUnload", true, false},
};

INSTANTIATE_TEST_SUITE_P(Threaded, ThreadedAnalyzerReaderRelease, ::testing::ValuesIn(kReleaseCases),
                         [](const ::testing::TestParamInfo<ReleaseCase> &i) { return std::string(i.param.name); });

} // namespace
