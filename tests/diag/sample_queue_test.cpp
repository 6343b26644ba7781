// The sample queue: whole writes or none, reads in order across the end of the storage, peeks
// that move nothing, and the texts of its refusals.
#include <gtest/gtest.h>

#include <vector>

#include "algorithms/alloc_fail.h"
#include "diag_state.h"
#include "diag_test_util.h"
#include "sample_queue.h"
#include "sxplat.h"

namespace {

// Gives each test a queue of 16 bytes, small enough to be filled and wrapped with a handful of
// bytes. The queue belongs to the fixture, but a test may release it itself: the release sets the
// pointer to null, and the teardown then has nothing left to do.
struct SampleQueue : ::testing::Test {
    DiagData* q = nullptr;
    void SetUp() override { ASSERT_EQ(0, ddq_alloc_internal(&q, 16)); }
    void TearDown() override
    {
        if (q != nullptr) {
            EXPECT_EQ(0, ddq_dealloc(&q));
        }
    }
    int32_t write(const std::vector<uint8_t>& v) { return ddq_write(q, v.data(), int32_t(v.size())); }
    // Reads, or peeks when consume is false, and returns just the bytes delivered. The buffer is 4
    // bytes longer than asked and filled with 0xEE, so that a write past the reported count is
    // noticed: read(100) from a queue holding 16 bytes checks the 88 bytes behind them.
    std::vector<uint8_t> read(uint32_t n, bool consume = true)
    {
        std::vector<uint8_t> v(n + 4, 0xEE);
        int32_t got = consume ? ddq_read(q, v.data(), n) : ddq_peek(q, v.data(), n);
        EXPECT_GE(got, 0);
        // A negative result counts as 0 here, so after a failed read the whole buffer must be
        // untouched and the returned vector is empty.
        for (size_t i = size_t(got > 0 ? got : 0); i < v.size(); i++) {
            EXPECT_EQ(0xEE, v[i]) << "written past the bytes read, at " << i;
        }
        v.resize(size_t(got > 0 ? got : 0));
        return v;
    }
};

TEST_F(SampleQueue, ADefaultQueueHoldsEightMillionBytesZeroed)
{
    DiagData* big = nullptr;
    size_t handles = sxplat_live_handles();
    ASSERT_EQ(0, ddq_alloc(&big));
    EXPECT_EQ(8192000u, big->size);
    EXPECT_EQ(8192000, ddq_space_left(big));
    EXPECT_EQ(0u, big->triggertype);
    EXPECT_EQ(nullptr, big->tag_data);
    // The OR is 0 only if both bytes are 0, which checks the first and the last byte of the
    // storage in one comparison.
    EXPECT_EQ(0, big->buffer[0] | big->buffer[8191999]);
    EXPECT_EQ(handles + 1, sxplat_live_handles()) << "the queue's mutex";
    EXPECT_EQ(0, ddq_dealloc(&big));
    EXPECT_EQ(nullptr, big);
    EXPECT_EQ(handles, sxplat_live_handles());
}

TEST_F(SampleQueue, AFullQueueReadsBackInOrderAcrossTheEnd)
{
    ASSERT_EQ(10, write(pattern(10, 1)));
    ASSERT_EQ(pattern(10, 1), read(10));
    // read_pos 10: 16 bytes run from 10 to the end and on from 0.
    ASSERT_EQ(16, write(pattern(16, 50)));
    EXPECT_EQ(0, ddq_space_left(q));
    // Equal positions occur in a full queue as well as in an empty one, so they cannot tell the
    // two apart. The free count does: 0 here, and 16 after the read below.
    EXPECT_EQ(q->read_pos, q->write_pos);
    EXPECT_EQ(pattern(16, 50), read(16, false)) << "a peek of a full, wrapped queue";
    EXPECT_EQ(0, ddq_space_left(q));
    EXPECT_EQ(pattern(16, 50), read(100)) << "a read of more than is held gives what is held";
    EXPECT_EQ(16, ddq_space_left(q));
}

TEST_F(SampleQueue, AWriteWithoutRoomStoresNothing)
{
    ASSERT_EQ(12, write(pattern(12, 1)));
    // With 12 of 16 bytes held only 4 are free. The write of 5 is refused as a whole and does not
    // store the 4 that would fit, which the unchanged free count then confirms.
    std::string out = stdoutOf([&] { EXPECT_EQ(-4, write(pattern(5, 9))); });
    EXPECT_EQ("ddq_write: buflen > diagData->free\n", out);
    EXPECT_EQ(4, ddq_space_left(q));
    EXPECT_EQ(4, write(pattern(4, 30))) << "exactly the free bytes fit";
    std::vector<uint8_t> all = pattern(12, 1), tail = pattern(4, 30);
    all.insert(all.end(), tail.begin(), tail.end());
    EXPECT_EQ(all, read(16));
}

TEST_F(SampleQueue, AWriteEndingAtTheEndOfTheStorageWrapsItsPosition)
{
    ASSERT_EQ(6, write(pattern(6, 1)));
    // Both positions now stand at 6, so the next 10 bytes fill the storage from 6 to 15 exactly.
    // The write position must then be 0 and not 16, or the following write would start outside the
    // storage.
    ASSERT_EQ(6u, read(6).size());
    ASSERT_EQ(10, write(pattern(10, 2)));
    EXPECT_EQ(0u, q->write_pos);
    ASSERT_EQ(3, write(pattern(3, 3)));
    EXPECT_EQ(3u, q->write_pos);
    std::vector<uint8_t> want = pattern(10, 2), more = pattern(3, 3);
    want.insert(want.end(), more.begin(), more.end());
    // The 13 bytes come from two places: 10 from positions 6 to 15, then 3 from positions 0 to 2.
    EXPECT_EQ(want, read(13));
}

TEST_F(SampleQueue, APeekGivesTheBytesOfTheNextReadAndMovesNothing)
{
    ASSERT_EQ(8, write(pattern(8, 4)));
    // The position is kept so that the peek can be shown to leave it alone. The free count must
    // stay at 8 too, because either one moving would lose bytes for the read that follows.
    uint32_t pos = q->read_pos;
    EXPECT_EQ(pattern(5, 4), read(5, false));
    EXPECT_EQ(pos, q->read_pos);
    EXPECT_EQ(8, ddq_space_left(q));
    EXPECT_EQ(pattern(5, 4), read(5));
}

TEST_F(SampleQueue, EmptyQueueZeroLengthAndReset)
{
    EXPECT_TRUE(read(4).empty());
    uint8_t one = 9;
    // A length of 0 is a valid write of nothing and returns 0, while a negative length is refused
    // with -3.
    EXPECT_EQ(0, ddq_write(q, &one, 0));
    EXPECT_EQ(16, ddq_space_left(q));
    ASSERT_EQ(5, write(pattern(5, 1)));
    ASSERT_EQ(2u, read(2).size());
    // At this point 3 bytes are unread and the positions are 2 and 5. The reset drops the unread
    // bytes as well as returning both positions to 0.
    EXPECT_EQ(0, ddq_reset(q));
    EXPECT_EQ(16, ddq_space_left(q));
    EXPECT_EQ(0u, q->read_pos);
    EXPECT_EQ(0u, q->write_pos);
    EXPECT_TRUE(read(4).empty());
}

TEST_F(SampleQueue, RefusalsAndTheirTexts)
{
    uint8_t b[4] = {};
    // Each case pairs a call with its result and the exact text it prints. Read and peek share one
    // internal function, so their texts carry its name, and a null buffer is -1 there but -2 in a
    // write.
    struct Case {
        std::function<int32_t()> call;
        int32_t result;
        const char* text;
    } cases[] = {
        {[&] { return ddq_write(nullptr, b, 1); }, -1, "ddq_write: diagData is null.\n"},
        {[&] { return ddq_write(q, nullptr, 1); }, -2, "ddq_write: buffer is null.\n"},
        {[&] { return ddq_write(q, b, -1); }, -3, "ddq_write: buflen < 0\n"},
        {[&] { return ddq_read(nullptr, b, 1); }, -1, "ddq_read_internal: diagData is null.\n"},
        {[&] { return ddq_peek(q, nullptr, 1); }, -1, "ddq_read_internal: buffer is null.\n"},
        {[&] { return ddq_reset(nullptr); }, -1, "ddq_reset: diagData is null.\n"},
        {[&] { return ddq_space_left(nullptr); }, -1, "ddq_space_left: diagData is null.\n"},
        {[&] { return ddq_alloc_internal(nullptr, 4); }, -1, "ddq_alloc_internal: diagData invalid pointer XXX\n"},
        {[&] { return ddq_dealloc(nullptr); }, -1, "ddq_dealloc: diagData invalid pointer\n"},
    };
    for (const Case& c : cases) {
        int32_t r = 0;
        EXPECT_EQ(c.text, stdoutOf([&] { r = c.call(); }));
        EXPECT_EQ(c.result, r) << c.text;
    }
    // The refused calls that were given the fixture's queue left it empty and usable.
    EXPECT_EQ(16, ddq_space_left(q));
}

TEST_F(SampleQueue, ASecondReleaseIsRefused)
{
    // This release sets the pointer to null. That is how the second call can recognise a queue
    // already released, and why the teardown skips it.
    ASSERT_EQ(0, ddq_dealloc(&q));
    int32_t r = 0;
    EXPECT_EQ("ddq_dealloc: diagData invalid pointer\n", stdoutOf([&] { r = ddq_dealloc(&q); }));
    EXPECT_EQ(-1, r);
}

TEST_F(SampleQueue, ALockThatCannotBeTakenIsMinusThirty)
{
    // Another handle's close leaves the queue's mutex handle dead: every locked step fails.
    HANDLE lock = q->lock;
    ASSERT_TRUE(CloseHandle(lock));
    uint8_t b[4] = {1, 2, 3, 4};
    std::string out = stdoutOf([&] { EXPECT_EQ(-30, ddq_write(q, b, 4)); });
    // A find result of 0 means that the output begins with this text. What follows it is left out
    // of the comparison.
    EXPECT_EQ(0u, out.find("ddq_write: os_mutex_lock failed ")) << out;
    EXPECT_EQ(16, ddq_space_left(q));
    out = stdoutOf([&] { EXPECT_EQ(-30, ddq_reset(q)); });
    EXPECT_EQ(0u, out.find("ddq_reset: os_mutex_lock failed ")) << out;
    out = stdoutOf([&] { EXPECT_EQ(-30, ddq_dealloc(&q)); });
    EXPECT_EQ(0u, out.find("ddq_dealloc: Failed to destroy lock ")) << out;
    ASSERT_NE(nullptr, q) << "the record stays when its lock cannot be closed";
    // A fresh mutex replaces the dead handle, because the release must be able to destroy the lock
    // before it gives up the record.
    ASSERT_EQ(0, os_mutex_init(&q->lock));
    EXPECT_EQ(0, ddq_dealloc(&q));
}

// A queue that cannot be had, for want of its record or of its storage (a size of 0 has none),
// is -4 and leaves the caller's pointer as it was.
TEST_F(SampleQueue, AQueueWithoutMemoryIsMinusFourAndSetsNoPointer)
{
    // This address is never dereferenced. It is only compared afterwards, to show that a failed
    // creation did not write the caller's pointer, not even with null.
    DiagData* const mark = reinterpret_cast<DiagData*>(uintptr_t(0x1234));
    struct Case {
        std::function<void()> arm;
        uint32_t size;
    } cases[] = {
        {[] { allocFailNth(sizeof(DiagData), 1); }, 16},
        {[] {}, 0},
    };
    for (const Case& c : cases) {
        DiagData* p = mark;
        int32_t r = 0;
        c.arm();
        std::string out = stdoutOf([&] { r = ddq_alloc_internal(&p, c.size); });
        // Disarms the failure before anything else allocates, so that it cannot reach the checks
        // below or the next case.
        allocFailNth(0, 0);
        EXPECT_EQ("ddq_alloc_internal: No mem\n", out) << c.size;
        EXPECT_EQ(-4, r) << c.size;
        EXPECT_EQ(mark, p) << c.size;
    }
}

// A read or a peek that cannot take the lock is -30 and takes nothing.
TEST_F(SampleQueue, AReadThatCannotTakeTheLockIsMinusThirty)
{
    ASSERT_EQ(4, write({1, 2, 3, 4}));
    HANDLE lock = q->lock;
    ASSERT_TRUE(CloseHandle(lock));
    uint8_t b[4] = {};
    // Both values of consume go through the same locked step, so a read and a peek must fail
    // alike.
    for (uint8_t consume : {1, 0}) {
        std::string out = stdoutOf([&] { EXPECT_EQ(-30, ddq_read_internal(q, b, 4, consume)); });
        EXPECT_EQ(0u, out.find("ddq_read_internal: os_mutex_lock failed ")) << out;
    }
    // 12 free bytes mean that the 4 written are still held. With a new mutex in place the read
    // below gets them back unchanged.
    EXPECT_EQ(12, ddq_space_left(q));
    ASSERT_EQ(0, os_mutex_init(&q->lock));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), read(4));
}

// An attach passes the queue's creation code on, before any request, and leaves no analyzer.
TEST(SampleQueueOfAttach, AnAttachWithoutItsQueueIsTheQueuesCode)
{
    ASSERT_EQ(nullptr, diagData);
    // An invented value is enough, because the queue is created before any request would go to the
    // device.
    const HANDLE device = (HANDLE)(uintptr_t)0x5154;
    allocFailNth(sizeof(DiagData), 1);
    int32_t r = 0;
    std::string out = stdoutOf([&] { r = sxifDiagAttachAnalyzer(device, 0); });
    allocFailNth(0, 0);
    // The same -4 that the queue's creation returns for missing memory, not translated into a code
    // of the attach.
    EXPECT_EQ(-4, r);
    EXPECT_EQ("ddq_alloc_internal: No mem\n", out);
    EXPECT_EQ(nullptr, diagData);
    EXPECT_NE(device, attachedHandle);
}

} // namespace
