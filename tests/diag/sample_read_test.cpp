// Reading packets out of the sample queue: raw bytes, the decoded DiagSample with its flags and
// level runs, peeks, refusals, and the wait for the reader thread. The analyzer state is set up
// by hand here (a queue and a device handle that names no device), so no card is needed.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "carddrv_wave.h"
#include "common/debug_text.h"
#include "common/wait_until.h"
#include "diag_test_util.h"
#include "diag_state.h"
#include "sxlinkw2.h"

namespace {

// The reads compare this value with attachedHandle. Any other value, such as the 0x5152 used
// further down, is refused with -10.
const HANDLE kDevice = (HANDLE)(uintptr_t)0x5151;

struct SampleRead : ::testing::Test {
    std::unique_ptr<DiagSample> sample{new DiagSample};
    void SetUp() override
    {
        memset(sample.get(), 0xA5, sizeof(DiagSample));
        attachedHandle = kDevice;
        ASSERT_EQ(0, diag_analyzer_alloc());
        sxplat_debug_clear();
    }
    void TearDown() override
    {
        if (threadCtx != nullptr) {
            diag_context_free(&threadCtx);
        }
        diag_analyzer_free();
        attachedHandle = 0;
    }
    void queue(const std::vector<uint8_t>& packet)
    {
        ASSERT_EQ(int32_t(packet.size()), ddq_write(diagData, packet.data(), int32_t(packet.size())));
    }
    std::vector<uint8_t> readRaw(uint32_t size = 8196)
    {
        std::vector<uint8_t> b(size);
        uint32_t length = 0xFFFF;
        EXPECT_EQ(0, sxifDiagReadSampleRaw(kDevice, b.data(), size, &length));
        b.resize(length);
        return b;
    }
};

std::vector<uint8_t> headerOnly(const WavePacketHeader& h)
{
    // A level change, so that the packet has two runs: 4 samples high, as the initial level, then 4 low.
    return wave_packet_build(h, {wave_samples_word(0, 0xFF), wave_samples_word(0, 0xF0)});
}

TEST_F(SampleRead, AnEmptyQueueGivesNothing)
{
    EXPECT_TRUE(readRaw().empty());
    DiagSample before = *sample;
    EXPECT_EQ(canERR_NO_MESSAGE, sxifDiagReadSample(kDevice, sample.get(), 1));
    // The last argument selects a read that consumes (1) or a peek (0). Neither may touch the
    // sample when the queue is empty.
    EXPECT_EQ(canERR_NO_MESSAGE, sxifDiagReadSample(kDevice, sample.get(), 0));
    EXPECT_EQ(0, memcmp(&before, sample.get(), sizeof before));
}

TEST_F(SampleRead, ACapturedFrameReadsBackRawAndDecoded)
{
    WaveFrame f;
    f.id = 0x1ABCDE0F;
    f.ide = true;
    f.fdf = true;
    f.brs = true;
    f.dlc = 11; // 16 bytes
    for (int i = 0; i < 16; i++) {
        f.data[i] = uint8_t(0x30 + i);
    }
    WaveConfig cfg;
    cfg.max_packet_bytes = 1024; // several packets for one frame
    WaveCapture cap = wave_capture(f, cfg);
    ASSERT_GE(cap.analysis.packets.size(), 2u);
    for (const WavePacket& p : cap.analysis.packets) {
        queue(p.bytes);
    }
    // Each packet decoded by a peek (twice for the first), then taken raw, byte for byte.
    size_t withRuns = 0;
    for (size_t i = 0; i < cap.analysis.packets.size(); i++) {
        const WavePacket& p = cap.analysis.packets[i];
        bool last = i + 1 == cap.analysis.packets.size();
        // The sample must start at zero for each packet, because flags are ORed in and the
        // identifier is written only for a completed frame. What an earlier packet left would
        // otherwise show in the checks below.
        memset(sample.get(), 0, sizeof(DiagSample));
        ASSERT_EQ(0, sxifDiagReadSample(kDevice, sample.get(), 0));
        if (i == 0) {
            uint32_t seq = sample->seq;
            // The second peek must meet the same packet, so the sequence number stays as it was.
            ASSERT_EQ(0, sxifDiagReadSample(kDevice, sample.get(), 0));
            EXPECT_EQ(seq, sample->seq);
        }
        EXPECT_EQ(1u, sample->one);
        EXPECT_EQ(uint32_t(i), sample->seq);
        EXPECT_EQ(640u, sample->sampleRate);
        EXPECT_EQ(0, sample->start);
        // A packet without a level change has no runs, so the sum is checked only where there are
        // some. The count of such packets is tested after the loop, so that this check cannot be
        // skipped for all of them unnoticed.
        if (sample->runCount > 0) {
            withRuns++;
            uint64_t samples = 0;
            for (uint32_t r = 0; r < sample->runCount; r++) {
                EXPECT_GT(sample->runLength[r], 0u);
                samples += sample->runLength[r];
            }
            EXPECT_EQ(p.samples, samples) << "the runs cover the packet's samples";
        }
        if (last) {
            EXPECT_EQ(f.id, sample->id);
            EXPECT_EQ(11u, sample->dlc);
            EXPECT_EQ(0, memcmp(f.data, sample->data, 16));
            EXPECT_EQ(canMSG_EXT | canMSG_FD | canMSG_FD_FLAG, sample->flags);
        } else {
            EXPECT_EQ(0u, sample->id) << "identifier only in the frame's last packet";
            EXPECT_EQ(0u, sample->flags);
        }
        // This read consumes the packet that the peeks above left in place, which brings the next
        // one to the head for the following pass.
        EXPECT_EQ(p.bytes, readRaw());
    }
    EXPECT_GT(withRuns, 0u);
    EXPECT_EQ(canERR_NO_MESSAGE, sxifDiagReadSample(kDevice, sample.get(), 1));
}

TEST_F(SampleRead, FlagsFollowTheHeaderAndAreOredIn)
{
    // An error decides the flags alone, whether or not the frame is done, so the extended bit in
    // the fifth case gives nothing. A frame neither done nor in error adds no flags at all.
    struct Case {
        bool done, error, rtr, ide, fdf, brs, esi;
        uint32_t flags;
    } cases[] = {
        {true, false, false, false, false, false, false, canMSG_STD},
        {true, false, true, true, false, false, false, canMSG_REMOTE | canMSG_EXT},
        {true, false, false, true, true, true, true, canMSG_EXT | canMSG_FD | canMSG_FD_FLAG | canMSG_RX_FLAG_02},
        {true, true, false, false, false, false, false, canMSG_ERROR_FRAME},
        {false, true, false, true, false, false, false, canMSG_ERROR_FRAME},
        {false, false, false, true, true, false, false, 0},
    };
    for (const Case& c : cases) {
        WavePacketHeader h;
        h.done = c.done;
        h.error = c.error;
        h.rtr = c.rtr;
        h.ide = c.ide;
        h.fdf = c.fdf;
        h.brs = c.brs;
        h.esi = c.esi;
        h.id = 0x123;
        h.dlc = 3;
        h.data[0] = 0x77;
        h.seq = 9;
        h.timestamp = 0x123456789ull;
        queue(headerOnly(h));
        memset(sample.get(), 0, sizeof(DiagSample));
        // The top bit and the identifier are marks. The bit must survive, since flags are added to
        // what the caller had, and 0xDEAD must remain unless the frame completed.
        sample->flags = 0x80000000u;
        sample->id = 0xDEAD;
        ASSERT_EQ(0, sxifDiagReadSample(kDevice, sample.get(), 1));
        EXPECT_EQ(0x80000000u | c.flags, sample->flags) << c.done << c.error;
        // Only a frame that is done and free of error delivers identifier, length and data. The
        // fourth case is done but has an error, so its sample keeps 0xDEAD and a length of 0.
        bool complete = c.done && !c.error;
        EXPECT_EQ(complete ? 0x123u : 0xDEADu, sample->id);
        EXPECT_EQ(complete ? 3u : 0u, sample->dlc);
        EXPECT_EQ(complete ? 0x77 : 0, sample->data[0]);
        EXPECT_EQ(9u, sample->seq);
        // This value needs 33 bits. Cut to 32 it would be 0x23456789, so the check also covers the
        // upper half of the timestamp.
        EXPECT_EQ(0x123456789ull, sample->timestamp);
        // The runs and the level are decoded in every case, complete frame or not, because they
        // describe the line and not the frame.
        EXPECT_EQ(2u, sample->runCount);
        EXPECT_EQ(1u, sample->level);
        EXPECT_EQ(4u, sample->runLength[0]);
        EXPECT_EQ(4u, sample->runLength[1]);
    }
}

TEST_F(SampleRead, NoLevelChangeGivesNoRunsAndTypeSixSamplesFaster)
{
    WavePacketHeader h;
    h.packet_type = 6;
    queue(wave_packet_build(h, {wave_samples_word(0, 0x00)}));
    // A mark that must survive: with a run count of 0 the run lengths are not written, so a caller
    // has to look at the count before using them.
    sample->runLength[0] = 0x5A5A;
    ASSERT_EQ(0, sxifDiagReadSample(kDevice, sample.get(), 1));
    EXPECT_EQ(0u, sample->runCount);
    EXPECT_EQ(0x5A5Au, sample->runLength[0]);
    EXPECT_EQ(0u, sample->level);
    EXPECT_EQ(800u, sample->sampleRate);
}

TEST_F(SampleRead, PacketsThatDoNotParseAreConsumedWithTheirError)
{
    WavePacketHeader h;
    h.packet_type = 5;
    queue(headerOnly(h));
    EXPECT_EQ(canERR_NOT_SUPPORTED, sxifDiagReadSample(kDevice, sample.get(), 1));
    // A length word that counts fewer words than the packet has: the header runs short.
    std::vector<uint8_t> shortPacket = {3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    queue(shortPacket);
    EXPECT_EQ(canERR_INTERNAL_ERROR, sxifDiagReadSample(kDevice, sample.get(), 1));
    // Both packets were taken although neither could be decoded. Left at the head, a bad packet
    // would be met again by each later read and block those behind it.
    EXPECT_EQ(int32_t(diagData->size), ddq_space_left(diagData));
}

TEST_F(SampleRead, RefusalsOfTheRawRead)
{
    WavePacketHeader h;
    queue(headerOnly(h));
    std::vector<uint8_t> b(8195);
    // An arbitrary start value, which shows that the refusal for size leaves the caller's length
    // alone.
    uint32_t length = 77;
    EXPECT_EQ(-1, sxifDiagReadSampleRaw(kDevice, b.data(), 8195, &length));
    EXPECT_EQ(77u, length);
    EXPECT_TRUE(debugHas("diag_get_sample: sample buffer is too small, 8195 vs 8196\n"));
    EXPECT_EQ(-1, sxifDiagReadSampleRaw(kDevice, nullptr, 8196, &length));
    EXPECT_EQ(-1, sxifDiagReadSampleRaw(kDevice, b.data(), 8196, nullptr));
    // Drops the text of the size refusal, so that the comparison below can cover the complete
    // output of the three calls with a wrong handle.
    sxplat_debug_clear();
    EXPECT_EQ(-10, sxifDiagReadSampleRaw((HANDLE)(uintptr_t)0x5152, b.data(), 8196, &length));
    EXPECT_EQ(-10, sxifDiagReadSample((HANDLE)(uintptr_t)0x5152, sample.get(), 1));
    // There is no thread context here, which alone would give -30. The -10 shows that the handle
    // is checked before the event is touched.
    EXPECT_EQ(-10, sxifDiagReadSampleWait((HANDLE)(uintptr_t)0x5152, sample.get(), 0));
    EXPECT_EQ("sxifDiagReadSampleRaw: No such handle!\nsxifDiagReadSample: No such handle!\n"
              "sxifDiagReadSample: No such handle!\n",
              debugText());
    EXPECT_EQ(-1, sxifDiagReadSample(kDevice, nullptr, 1));
    EXPECT_EQ(headerOnly(h), readRaw()) << "nothing was taken by the refusals";
}

TEST_F(SampleRead, ALengthWordBeyondAnyPacketEmptiesTheQueue)
{
    // 0x40000001 words would wrap to 4 bytes in 32 bits.
    for (uint32_t words : {0x40000001u, 0x40000000u, 2050u, 0u}) {
        uint8_t bad[8] = {uint8_t(words), uint8_t(words >> 8), uint8_t(words >> 16), uint8_t(words >> 24), 1, 2, 3, 4};
        queue(std::vector<uint8_t>(bad, bad + 8));
        // A good packet is queued behind the bad one and is lost with it: without a usable length
        // there is no telling where the next packet starts, so the whole queue is emptied.
        queue(headerOnly(WavePacketHeader()));
        std::vector<uint8_t> b(8196);
        uint32_t length = 0;
        EXPECT_EQ(-1, sxifDiagReadSampleRaw(kDevice, b.data(), 8196, &length)) << words;
        EXPECT_EQ(int32_t(diagData->size), ddq_space_left(diagData)) << words;
    }
}

// The decoded read passes the queue's refusal on with its own line: a peek leaves the packet,
// a read starts the queue afresh, and the caller's sample is not written.
TEST_F(SampleRead, ALengthWordBeyondAnyPacketIsRefusedByTheDecodedRead)
{
    const uint32_t words = 2050;
    // The length word is stored low byte first: 2050 is 0x0802, so its bytes are 2, 8, 0, 0.
    uint8_t bad[8] = {uint8_t(words), uint8_t(words >> 8), 0, 0, 1, 2, 3, 4};
    queue(std::vector<uint8_t>(bad, bad + 8));
    DiagSample before = *sample;
    EXPECT_EQ(-1, sxifDiagReadSample(kDevice, sample.get(), 0));
    EXPECT_TRUE(debugHas("sxifDiagReadSample: diag_peek_sample failed -1\n")) << debugText();
    // The 8 bytes are still held after the peek, so the consuming read below runs into the same
    // bad length and is the one that clears them.
    EXPECT_EQ(int32_t(diagData->size) - 8, ddq_space_left(diagData));
    sxplat_debug_clear();
    EXPECT_EQ(-1, sxifDiagReadSample(kDevice, sample.get(), 1));
    EXPECT_TRUE(debugHas("sxifDiagReadSample: diag_read_sample failed -1\n")) << debugText();
    EXPECT_EQ(int32_t(diagData->size), ddq_space_left(diagData));
    EXPECT_EQ(0, memcmp(&before, sample.get(), sizeof before));
}

// A packet read whole wherever the queue's end cuts it, its length word included: peeked, then
// taken, from a small queue whose positions start at each place in turn.
TEST(SamplePacketRead, APacketAcrossTheEndOfTheQueueReadsWhole)
{
    const std::vector<uint8_t> packet = {5, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};
    std::vector<uint8_t> b(8196);
    for (uint32_t start = 0; start < 40; start++) {
        DiagData* q = nullptr;
        ASSERT_EQ(0, ddq_alloc_internal(&q, 40));
        std::vector<uint8_t> filler(40, 0xEE);
        ASSERT_EQ(int32_t(start), ddq_write(q, filler.data(), int32_t(start)));
        ASSERT_EQ(int32_t(start), ddq_read(q, b.data(), start));
        ASSERT_EQ(20, ddq_write(q, packet.data(), 20));
        ASSERT_EQ(20, diag_peek_sample(q, b.data(), 8196)) << start;
        EXPECT_EQ(packet, std::vector<uint8_t>(b.begin(), b.begin() + 20)) << "peek at " << start;
        memset(b.data(), 0, 20);
        ASSERT_EQ(20, diag_read_sample(q, b.data(), 8196)) << start;
        EXPECT_EQ(packet, std::vector<uint8_t>(b.begin(), b.begin() + 20)) << "read at " << start;
        EXPECT_EQ(40, ddq_space_left(q));
        ddq_dealloc(&q);
    }
}

// A read that cannot take the queue's lock is -30 with the queue's line and its own, and takes
// nothing: the packet is read whole once the lock is back.
TEST_F(SampleRead, AReadThatCannotTakeTheQueuesLockTakesNothing)
{
    const std::vector<uint8_t> packet = headerOnly(WavePacketHeader());
    queue(packet);
    HANDLE lock = diagData->lock;
    ASSERT_TRUE(CloseHandle(lock));
    for (uint8_t consume : {0, 1}) {
        sxplat_debug_clear();
        std::string out = stdoutOf([&] { EXPECT_EQ(-30, sxifDiagReadSample(kDevice, sample.get(), consume)); });
        EXPECT_EQ(0u, out.find("ddq_read_internal: os_mutex_lock failed ")) << out;
        EXPECT_TRUE(debugHas(consume ? "diag_get_sample: First ddq_read call failed -30\n"
                                     : "diag_get_sample: First ddq_peek call failed -30\n"))
            << debugText();
    }
    ASSERT_EQ(0, os_mutex_init(&diagData->lock));
    EXPECT_EQ(packet, readRaw());
}

TEST_F(SampleRead, AWaitWithoutAcquisitionOrTimeIsRefusedOrTimesOut)
{
    sxplat_debug_clear();
    // Without a thread context there is no event to reset, so the wait fails at once, before it
    // looks at the time limit.
    EXPECT_EQ(-30, sxifDiagReadSampleWait(kDevice, sample.get(), 0));
    EXPECT_EQ("ERROR: failed to reset event\n", debugText());
    // The zeroed context holds an empty event, whose reset is refused, so the result is the same
    // -30. From here on the context is left to the teardown to release.
    threadCtx = (diag_thread_ctx*)calloc(1, sizeof(diag_thread_ctx));
    ASSERT_EQ(-30, sxifDiagReadSampleWait(kDevice, sample.get(), 0)) << "no event: acquisition not started";
    ASSERT_EQ(0, os_event_init(&threadCtx->event));
    ASSERT_EQ(0, os_event_set(&threadCtx->event));
    // The event was set by hand with nothing queued. The wait clears such an old signal first,
    // then finds no data and ends with its time used up.
    EXPECT_EQ(canERR_NO_MESSAGE, sxifDiagReadSampleWait(kDevice, sample.get(), 0)) << "the event is reset first";
    DWORD t0 = timeGetTime();
    EXPECT_EQ(canERR_NO_MESSAGE, sxifDiagReadSampleWait(kDevice, sample.get(), 30));
    // The difference is unsigned, so it stays correct even if the millisecond counter passes its
    // end between the two calls.
    EXPECT_GE(timeGetTime() - t0, 30u);
}

struct ThreadedSampleRead : SampleRead {};

TEST_F(ThreadedSampleRead, AWaitEndsWithDataQueuedMeanwhile)
{
    threadCtx = (diag_thread_ctx*)calloc(1, sizeof(diag_thread_ctx));
    ASSERT_EQ(0, os_event_init(&threadCtx->event));
    WavePacketHeader h;
    h.done = true;
    h.id = 0x55;
    std::vector<uint8_t> packet = headerOnly(h);
    // The pause lets the main thread get into the wait first. The data must be queued before the
    // event is set, or the woken reader would find the queue empty. The thread uses the packet by
    // reference and so has to be joined before the test returns.
    std::thread writer([&] {
        Sleep(20);
        ddq_write(diagData, packet.data(), int32_t(packet.size()));
        os_event_set(&threadCtx->event);
    });
    EXPECT_EQ(0, sxifDiagReadSampleWait(kDevice, sample.get(), -1));
    EXPECT_EQ(0x55u, sample->id);
    writer.join();
}

/* The reader sets the event just after it queued a transfer, so a set can come late, for a
 * transfer the host has already read: that wake finds nothing and must not end the wait. */
TEST_F(ThreadedSampleRead, AWakeWithoutDataWaitsOnForTheTimeLeft)
{
    threadCtx = (diag_thread_ctx*)calloc(1, sizeof(diag_thread_ctx));
    ASSERT_EQ(0, os_event_init(&threadCtx->event));
    WavePacketHeader h;
    h.done = true;
    h.id = 0x56;
    std::vector<uint8_t> packet = headerOnly(h);
    for (int32_t timeout : {60000, -1}) {
        std::thread writer([&] {
            EXPECT_TRUE(sxtestWaitUntil([] { return os_atomic_load(&diagWaiters) == 1; }));
            os_event_set(&threadCtx->event);
            Sleep(30);
            ddq_write(diagData, packet.data(), int32_t(packet.size()));
            os_event_set(&threadCtx->event);
        });
        sample->id = 0;
        EXPECT_EQ(0, sxifDiagReadSampleWait(kDevice, sample.get(), timeout)) << timeout;
        EXPECT_EQ(0x56u, sample->id) << timeout;
        writer.join();
    }
    // With nothing coming, the limit still holds in full. The wake has to come while the wait
    // runs, and a loaded machine may not run the waker within its 100 ms: then the wait is made
    // again, until a wake has come in one.
    bool woke = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSxtestWaitMs);
    while (!woke && std::chrono::steady_clock::now() < deadline) {
        std::atomic<bool> over{false};
        std::thread waker([&] {
            sxtestWaitUntil([&] { return over.load() || os_atomic_load(&diagWaiters) == 1; });
            if (!over.load()) {
                os_event_set(&threadCtx->event);
                woke = true;
            }
        });
        DWORD t0 = timeGetTime();
        EXPECT_EQ(canERR_NO_MESSAGE, sxifDiagReadSampleWait(kDevice, sample.get(), 100));
        EXPECT_GE(timeGetTime() - t0, 100u);
        over = true;
        waker.join();
    }
    EXPECT_TRUE(woke) << "a wake came while the wait ran";
    EXPECT_EQ(0u, os_atomic_load(&diagWaiters));
}

} // namespace
