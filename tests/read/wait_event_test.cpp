/* canifWaitForEvent: at once when anything is there, else one wait on the receive event. */
#include <thread>

#include "canio_device.h"
#include "read_fixture.h"

namespace {

using ThreadedReadTest = ReadTest;

TEST_F(ReadTest, WaitForEventAnswersAtOnceWhenAnythingIsThere)
{
    const struct {
        const char *what;
        std::vector<Rec> recs;
    } cases[] = {
        {"a chip state alone", {chipRec(2, 0, 0)}},
        {"a frame", {frameRec(0x1)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        inject(c.recs);
        EXPECT_EQ(canOK, canifWaitForEvent(handle, 0xFFFFFFFFu));
        EXPECT_EQ(0u, driverQueued()) << "what was there is drained";
    }
    EXPECT_EQ(2u, rec->chipState);
    // The frame is still in the ring: that is enough.
    EXPECT_EQ(canOK, canifWaitForEvent(handle, 0xFFFFFFFFu));
    EXPECT_EQ(1u, ringCount());
}

TEST_F(ReadTest, WaitForEventTimesOutWithNothingThere)
{
    DWORD before = timeGetTime();
    EXPECT_EQ(canERR_TIMED_OUT, canifWaitForEvent(handle, 20));
    EXPECT_GE(timeGetTime() - before, 20u);
}

TEST_F(ReadTest, WaitForEventAsksTheDriverWhatIsPending)
{
    EXPECT_EQ(canERR_TIMED_OUT, canifWaitForEvent(handle, 0));
    long at = carddrv_log_find(CARDDRV_OP_CONTROL, ZDEV_IOCTL_GET_RX_PENDING, 0);
    ASSERT_GE(at, 0);
    CarddrvLogEntry e;
    ASSERT_EQ(0, carddrv_log_get(size_t(at), &e));
    EXPECT_EQ(CANIO_RX_PENDING_SIZE, e.inLen);
    EXPECT_EQ(0u, e.in[0] | e.in[1] | e.in[2] | e.in[3]);
}

TEST_F(ReadTest, WaitForEventCountsWhatTheDriverHoldsBack)
{
    // Records the driver holds but does not hand out yet still answer the wait.
    int hold = failReads(ERROR_NOT_READY);
    inject({frameRec(0x1)});
    EXPECT_EQ(canOK, canifWaitForEvent(handle, 2000));
    EXPECT_GE(carddrv_rule_hits(hold), 1u) << "the device was read first";
}

TEST_F(ReadTest, WaitForEventTakesASignalLeftFromBefore)
{
    // The event was signalled for records that are long gone; the wait is for new ones.
    giveReceiveEvent();
    SetEvent(rec->rxEvent);
    EXPECT_EQ(canERR_TIMED_OUT, canifWaitForEvent(handle, 20));
}

TEST_F(ThreadedReadTest, WaitForEventWakesOnNewRecords)
{
    giveReceiveEvent();
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Rec r = chipRec(4, 0, 0);
        carddrv_device_inject(kDevice, &r, 1);
    });
    EXPECT_EQ(canOK, canifWaitForEvent(handle, 5000));
    late.join();
    EXPECT_EQ(1u, driverQueued()) << "the wait only tells; the record is for the next read";
}

} // namespace
