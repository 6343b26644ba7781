/* The analyzer's reads and measurements from a host thread whose whole stack is 64 KB, as many
 * hosts give their worker threads: with packets queued, so that each call reads, decodes and (the
 * bitrate) estimates. A call that needs more stack dies of the overflow. */
#include "analyzer_fixture.h"

#include <pthread.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/wait_until.h"

using namespace ant;

namespace {

constexpr size_t kHostStack = 64 * 1024;

int32_t onSmallStack(std::function<int32_t()> call)
{
    struct Job {
        std::function<int32_t()> call;
        int32_t result;
    } job{std::move(call), -999};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    EXPECT_EQ(0, pthread_attr_setstacksize(&attr, kHostStack));
    pthread_t t;
    int created = pthread_create(
        &t, &attr,
        [](void *p) -> void * {
            Job *j = static_cast<Job *>(p);
            j->result = j->call();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(0, created);
    if (created == 0)
        pthread_join(t, nullptr);
    return job.result;
}

class SmallHostStack : public AnalyzerTest {
protected:
    /* Sends frames and waits until the reader thread has queued all the analyzer captured. */
    void capture(uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; i++)
            send(mixFrame(i));
        waitForPackets();
    }
};

TEST_F(SmallHostStack, SampleReads)
{
    attachAndStart();
    capture(4);
    EXPECT_EQ(0, onSmallStack([&] { return diagifReadSample(ax, sample.get(), 0); }));
    EXPECT_EQ(0, onSmallStack([&] { return diagifReadSample(ax, sample.get(), 1); }));
    EXPECT_EQ(0, onSmallStack([&] { return diagifReadSampleWait(ax, sample.get(), 1000); }));
    std::vector<uint8_t> raw(sizeof(ZdiDataTransfer));
    uint32_t length = 0;
    EXPECT_EQ(0, onSmallStack([&] { return diagifReadSampleRaw(ax, raw.data(), uint32_t(raw.size()), &length); }));
    EXPECT_GT(length, 0u);
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
}

TEST_F(SmallHostStack, Bitrate)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_AUTOBAUD, "{}"));
    ASSERT_EQ(0, diagifStart(ax));
    capture(24);
    DiagBitrateResult result;
    memset(&result, 0, sizeof result);
    EXPECT_EQ(0, onSmallStack([&] { return diagifCalculateBitrate(ax, &result); }));
    EXPECT_GT(result.bitrate, 0.0) << "an estimate was made";
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
}

TEST_F(SmallHostStack, ClockOffset)
{
    attachAndStart();
    Frame f = mixFrame(2); /* CAN FD with bit-rate switch: it has a data phase to measure */
    send(f);
    waitForPackets();
    double min = 0, max = 0, mean = 0, sd = 0;
    uint32_t count = 99;
    int32_t r;
    do {
        r = onSmallStack([&] { return diagifCalculateClockOffset(ax, f.id, &min, &max, &mean, &sd, &count); });
    } while (r == 0 && count == 0);
    EXPECT_EQ(0, r);
    EXPECT_EQ(1u, count) << "the frame was measured";
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
}

} // namespace
