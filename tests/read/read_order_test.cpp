/* Reading in order: canifRead, canifReadWait and canifReadSync, on their main paths, their
 * timeouts and the device's errors. */
#include <thread>

#include "read_fixture.h"

namespace {

using ThreadedReadTest = ReadTest;

/* ---- canifRead ------------------------------------------------------------------------------------- */

TEST_F(ReadTest, ReadTakesTheRingFirstThenTheDevice)
{
    // fillRing drains the driver, so the third frame has to be injected afterwards to stay there.
    fillRing({frameRec(0x100, 8, 0, 0x10, 100), frameRec(0x80000200, 3, 0, 0x20, 200)});
    inject({frameRec(0x300, 2, 0, 0x30, 300)});

    ReadOut o;
    ASSERT_EQ(canOK, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(0x100u, o.id);
    EXPECT_EQ(8u, o.dlc);
    EXPECT_EQ(canMSG_STD, o.flags);
    EXPECT_EQ(1u, o.time) << "100 ticks of 10 us in ms";
    EXPECT_EQ(0x17, o.msg[7]);
    EXPECT_EQ(1u, driverQueued()) << "a frame in the ring does not read the device";

    ASSERT_EQ(canOK, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    // Bit 31 of the wire id 0x80000200 has moved into the flags: the caller gets 0x200 together
    // with canMSG_EXT.
    EXPECT_EQ(0x200u, o.id);
    EXPECT_EQ(canMSG_EXT, o.flags);
    EXPECT_EQ(3u, o.dlc);

    // The ring is empty now: the next frame comes straight from the device, not through the ring.
    ASSERT_EQ(canOK, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(0x300u, o.id);
    // 300 ticks of 10 us are 3 ms.
    EXPECT_EQ(3u, o.time);
    EXPECT_EQ(0x31, o.msg[1]);
    EXPECT_EQ(rec->rasomRead, rec->rasomWrite);
    EXPECT_EQ(0u, driverQueued());
}

TEST_F(ReadTest, ReadOfNothingLeavesTheOutputsAlone)
{
    ReadOut o;
    EXPECT_EQ(canERR_NO_MESSAGE, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_TRUE(o.untouched());
    // With nothing to hand out, null outputs do not change the answer.
    EXPECT_EQ(canERR_NO_MESSAGE, canifRead(handle, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ReadTest, ReadAppliesWhatComesBeforeTheFrame)
{
    // The chip record lies ahead of the frame, so a single canifRead has to deal with both: it
    // stores state 4 and 97 transmit errors in the handle, then returns the frame.
    inject({chipRec(4, 97, 3), frameRec(0x42, 1)});
    ReadOut o;
    ASSERT_EQ(canOK, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(0x42u, o.id);
    EXPECT_EQ(4u, rec->chipState);
    EXPECT_EQ(97u, rec->txErrors);
}

// One failing device read: the system error put in, the result expected back and the trace
// expected with it.
struct DeviceErrorCase {
    uint32_t systemError;
    int32_t result;
    const char *log; /* nullptr: no trace */
};

// ERROR_NOT_READY counts as an empty device and the next two as hardware trouble. The last two
// become an internal error, and then the trace is what tells them apart.
const DeviceErrorCase kDeviceErrors[] = {
    {ERROR_NOT_READY, canERR_NO_MESSAGE, nullptr},
    {ERROR_FILE_NOT_FOUND, canERR_HARDWARE, nullptr},
    {ERROR_GEN_FAILURE, canERR_HARDWARE, nullptr},
    {ERROR_ACCESS_DENIED, canERR_INTERNAL_ERROR, "RX vErr=112\n"},
    {ERROR_INVALID_PARAMETER, canERR_INTERNAL_ERROR, "RX vErr=101\n"},
};

TEST_F(ReadTest, ReadReportsTheDevicesErrors)
{
    for (const DeviceErrorCase &c : kDeviceErrors) {
        SCOPED_TRACE(c.systemError);
        int rule = failReads(c.systemError);
        sxplat_debug_clear();
        ReadOut o;
        EXPECT_EQ(c.result, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
        EXPECT_TRUE(o.untouched());
        if (c.log != nullptr) {
            EXPECT_NE(std::string::npos, debugText().find(c.log));
        }
        // canifReadWait gives a device error at once, whatever the timeout.
        if (c.result != canERR_NO_MESSAGE) {
            EXPECT_EQ(c.result, canifReadWait(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time, 0xFFFFFFFFu));
        }
        // Without this the rule would still be active when the next case adds its own.
        carddrv_rule_remove(rule);
    }
}

TEST_F(ReadTest, FailedReadStillDrainsTheDevice)
{
    inject({frameRec(0x61), frameRec(0x62)});
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_READ;
    // Only the first read fails; the reads after it deliver both frames.
    rule.nth = 1;
    rule.fail = 1;
    rule.error = ERROR_BUSY;
    carddrv_rule_add(&rule);
    ReadOut o;
    // The call reports the first read's failure but goes on reading, so no frame is lost: 0x61 and
    // 0x62 end up in the ring and the next call returns 0x61.
    EXPECT_EQ(canERR_INTERNAL_ERROR, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(2u, ringCount()) << "what came after the failure waits in the ring";
    ASSERT_EQ(canOK, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(0x61u, o.id);
}

/* ---- canifReadWait --------------------------------------------------------------------------------- */

TEST_F(ReadTest, ReadWaitTakesTheRingWithoutReadingTheDevice)
{
    fillRing({frameRec(0x55, 2)});
    // Set after fillRing, which itself needs working reads. From here on a device read would fail,
    // and the match count at the end shows that none was tried.
    int rule = failReads(ERROR_GEN_FAILURE);
    ReadOut o;
    ASSERT_EQ(canOK, canifReadWait(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time, 0));
    EXPECT_EQ(0x55u, o.id);
    EXPECT_EQ(0u, carddrv_rule_matches(rule));
}

TEST_F(ReadTest, ReadWaitTimesOutWithNoMessage)
{
    ReadOut o;
    DWORD before = timeGetTime();
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadWait(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time, 0));
    EXPECT_NE(before, timeGetTime()) << "timeout 0 tries until the millisecond counter moves on";
    EXPECT_TRUE(o.untouched());

    before = timeGetTime();
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadWait(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time, 20));
    // Strictly more than 20, because the wait gives up only once the elapsed time exceeds the
    // timeout. The same rule makes a timeout of 0 last until the counter moves.
    EXPECT_GT(timeGetTime() - before, 20u);
}

TEST_F(ReadTest, ReadWaitAppliesOtherRecordsAndGoesOnWaiting)
{
    inject({chipRec(2, 128, 0)});
    ReadOut o;
    // A chip state is no frame, so it is applied but does not end the wait, and it takes no slot
    // in the ring.
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadWait(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time, 15));
    EXPECT_EQ(2u, rec->chipState);
    EXPECT_EQ(rec->rasomRead, rec->rasomWrite);
}

TEST_F(ThreadedReadTest, ReadWaitPicksUpAFrameThatComesLater)
{
    // Must come before the thread starts, so that the arrival of the frame signals the event.
    giveReceiveEvent();
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Rec r = frameRec(0x7FF, 8, 0, 0x40);
        carddrv_device_inject(kDevice, &r, 1);
    });
    ReadOut o;
    // 5000 ms is only an upper bound; the frame comes after about 30.
    EXPECT_EQ(canOK, canifReadWait(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time, 5000));
    late.join();
    EXPECT_EQ(0x7FFu, o.id);
    EXPECT_EQ(0x47, o.msg[7]);
}

/* ---- canifReadSync --------------------------------------------------------------------------------- */

TEST_F(ReadTest, ReadSyncLeavesTheFrameInTheRing)
{
    inject({frameRec(0x10), frameRec(0x11)});
    // The poll moves both frames from the device into the ring and takes neither, so two are
    // counted afterwards.
    EXPECT_EQ(canOK, canifReadSync(handle, 0));
    EXPECT_EQ(2u, ringCount());
    EXPECT_EQ(canOK, canifReadSync(handle, 0)) << "a ring that holds frames answers at once";
    EXPECT_EQ(2u, ringCount());
}

/* A poll that brings frames answers 0 however long it took: here a long run of chip states before
 * the frame, so that a timeout of 0 has passed when the poll ends. */
TEST_F(ReadTest, ReadSyncAnswersTheFramesOfASlowPoll)
{
    std::vector<Rec> recs(1000, chipRec(1, 0, 0));
    recs.push_back(frameRec(0x12));
    inject(recs);
    EXPECT_EQ(canOK, canifReadSync(handle, 0));
    // The 1000 chip states were applied on the way; only the frame takes a slot.
    EXPECT_EQ(1u, ringCount());
    EXPECT_EQ(0u, driverQueued());
}

TEST_F(ReadTest, ReadSyncTimesOutOnOtherRecords)
{
    inject({chipRec(1, 0, 0)});
    // Started before the call, so the time spent applying the chip record counts towards the
    // timeout.
    DWORD before = timeGetTime();
    EXPECT_EQ(canERR_TIMED_OUT, canifReadSync(handle, 20));
    EXPECT_GT(timeGetTime() - before, 20u);
    EXPECT_EQ(1u, rec->chipState) << "the chip state was applied on the way";
}

TEST_F(ReadTest, ReadSyncCountsFramesTakenOutOfOrder)
{
    fillRing({frameRec(1), frameRec(2), frameRec(3)});
    ReadOut o;
    // Frame 2 lies between two others, so it is only marked as taken. Reading 1 then moves the
    // read index up to it, and taking 3, the newest, moves the write index back to just behind it.
    ASSERT_EQ(canOK, canifReadSpecific(handle, 2, o.msg, &o.dlc, &o.flags, &o.time));
    ASSERT_EQ(canOK, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    ASSERT_EQ(canOK, canifReadSpecific(handle, 3, o.msg, &o.dlc, &o.flags, &o.time));
    // Only the taken frame 2 is left between the indices.
    ASSERT_EQ(1u, ringCount());
    // The answer comes from the distance between the indices, which is still 1, so it is canOK
    // although the slot has been taken.
    EXPECT_EQ(canOK, canifReadSync(handle, 0));
    // canifRead passes over the taken slot and finds no frame behind it; this brings the indices
    // together.
    EXPECT_EQ(canERR_NO_MESSAGE, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(0u, ringCount());
}

TEST_F(ThreadedReadTest, ReadSyncWaitsForAFrame)
{
    giveReceiveEvent();
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The chip state arrives first and must not end the wait; the frame that does follows 20
        // ms later.
        Rec r[2] = {chipRec(8, 0, 0), frameRec(0x99)};
        carddrv_device_inject(kDevice, &r[0], 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        carddrv_device_inject(kDevice, &r[1], 1);
    });
    EXPECT_EQ(canOK, canifReadSync(handle, 5000));
    late.join();
    EXPECT_EQ(1u, ringCount());
    EXPECT_EQ(8u, rec->chipState);
}

} // namespace
