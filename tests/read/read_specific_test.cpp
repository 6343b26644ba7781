/* Reading by identifier: canifReadSpecific takes a frame out of the ring wherever it is,
 * canifReadSpecificSkip discards what comes before it, canifReadSyncSpecific waits for one. */
#include <thread>

#include "read_fixture.h"

namespace {

using ThreadedReadTest = ReadTest;

/* ---- canifReadSpecific ----------------------------------------------------------------------------- */

struct SpecificCase {
    const char *what;
    uint32_t id;
    int readMoves;  /* slots rasomRead moves on */
    int writeMoves; /* slots rasomWrite moves on (-1: back) */
    uint32_t left[2]; /* the ids canifRead then finds, in order */
};

// A slot can be given back by moving an index only at either end of the ring. A frame taken from
// the middle leaves its slot behind, marked, and canifRead later steps over it.
const SpecificCase kSpecificCases[] = {
    {"oldest leaves at the read index", 0x1, 1, 0, {0x2, 0x3}},
    {"middle stays in place, taken", 0x2, 0, 0, {0x1, 0x3}},
    {"newest leaves at the write index", 0x3, 0, -1, {0x1, 0x2}},
};

TEST_F(ReadTest, ReadSpecificTakesTheFrameWhereverItIs)
{
    for (const SpecificCase &c : kSpecificCases) {
        SCOPED_TRACE(c.what);
        // Start where the ring wraps, so that the index arithmetic has to wrap too.
        rec->rasomRead = rec->rasomWrite = rec->rasomCapacity - 1;
        // Frame n has length n and first data byte n << 4, so the checks below can tell which one
        // came back. The three take the slots capacity - 1, 0 and 1, which leaves the write index
        // at 2.
        fillRing({frameRec(0x1, 1, 0, 0x10), frameRec(0x2, 2, 0, 0x20), frameRec(0x3, 3, 0, 0x30)});
        const uint32_t read0 = rec->rasomRead;
        const uint32_t write0 = rec->rasomWrite;

        ReadOut o;
        ASSERT_EQ(canOK, canifReadSpecific(handle, c.id, o.msg, &o.dlc, &o.flags, &o.time));
        // canifReadSpecific has no id output, so the length and the first byte identify the frame:
        // id 0x2 must give length 2 and byte 0x20.
        EXPECT_EQ(c.id, o.dlc);
        EXPECT_EQ(uint8_t(c.id << 4), o.msg[0]);
        EXPECT_EQ(canMSG_STD, o.flags);
        EXPECT_EQ((read0 + c.readMoves) % rec->rasomCapacity, rec->rasomRead);
        // The capacity is added first so that a move of -1 cannot take the unsigned sum below
        // zero. For the newest frame, (2 + capacity - 1) % capacity is 1.
        EXPECT_EQ((write0 + rec->rasomCapacity + c.writeMoves) % rec->rasomCapacity, rec->rasomWrite);

        for (uint32_t id : c.left) {
            ASSERT_EQ(canOK, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
            EXPECT_EQ(id, o.id);
        }
        // The taken middle slot must not turn up as a frame once the other two are read.
        EXPECT_EQ(canERR_NO_MESSAGE, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    }
}

TEST_F(ReadTest, ReadSpecificOfAnAbsentIdChangesNothing)
{
    fillRing({frameRec(0x1), frameRec(0x2)});
    const uint32_t read0 = rec->rasomRead;
    const uint32_t write0 = rec->rasomWrite;
    ReadOut o;
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadSpecific(handle, 0x7, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_TRUE(o.untouched());
    // A search that finds nothing must leave both frames for later reads, so neither index may
    // move.
    EXPECT_EQ(read0, rec->rasomRead);
    EXPECT_EQ(write0, rec->rasomWrite);
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadSpecific(handle, 0x7, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ReadTest, ReadSpecificPollsTheDeviceFirst)
{
    inject({frameRec(0x5), frameRec(0x6)});
    ReadOut o;
    // Both frames are still in the device. The call first moves everything waiting there into the
    // ring and searches afterwards, which is why 0x5 can be read next.
    ASSERT_EQ(canOK, canifReadSpecific(handle, 0x6, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(0u, driverQueued());
    ASSERT_EQ(canOK, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(0x5u, o.id);
}

TEST_F(ReadTest, ReadSpecificMatchesStandardAndExtendedOfOneNumber)
{
    fillRing({frameRec(0x80000123), frameRec(0x123)});
    ReadOut o;
    // The ring holds the number without the wire's bit 31, so both frames match 0x123 and the
    // older, extended one comes first. Only the flags tell them apart.
    ASSERT_EQ(canOK, canifReadSpecific(handle, 0x123, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(canMSG_EXT, o.flags);
    ASSERT_EQ(canOK, canifReadSpecific(handle, 0x123, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(canMSG_STD, o.flags);
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadSpecific(handle, 0x80000123, o.msg, &o.dlc, &o.flags, &o.time));
}

TEST_F(ReadTest, ReadSpecificCarriesTheOverrunsItPasses)
{
    // A driver overrun (0x200 | 0x400) on a passed frame, and the remote flag that must not travel.
    fillRing({frameRec(0x1, 0, DRVF_OVERRUN | DRVF_REMOTE), frameRec(0x2), frameRec(0x3)});
    ReadOut o;
    // The search passes frames 1 and 2 on its way to 3 and adds the overrun bits it meets to the
    // result.
    ASSERT_EQ(canOK, canifReadSpecific(handle, 0x3, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(canMSG_STD | canMSG_HW_OVERRUN | canMSG_SW_OVERRUN, o.flags);
    // Frame 1 keeps its overrun bits when it is passed, so frame 2 reports them as well, and so
    // does frame 1 itself when it is read last.
    ASSERT_EQ(canOK, canifReadSpecific(handle, 0x2, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(canMSG_STD | canMSG_HW_OVERRUN | canMSG_SW_OVERRUN, o.flags);
    ASSERT_EQ(canOK, canifReadSpecific(handle, 0x1, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(canMSG_STD | canMSG_REMOTE | canMSG_HW_OVERRUN | canMSG_SW_OVERRUN, o.flags);
}

TEST_F(ReadTest, ReadSpecificCarriesTheRingsOwnOverrun)
{
    rec->rasomCapacity = 4; // three frames fill it; a fourth drops the first and marks the second
    // The indices have to lie below the reduced capacity. One slot stays free so that a full ring
    // differs from an empty one, hence three frames for a capacity of 4.
    rec->rasomRead = rec->rasomWrite = 0;
    fillRing({frameRec(0x1), frameRec(0x2), frameRec(0x3), frameRec(0x4)});
    ReadOut o;
    // Frame 2 carries the mark for the dropped frame 1, and the search passes it on the way to 4.
    // This is the ring's own loss, so only the software overrun bit appears.
    ASSERT_EQ(canOK, canifReadSpecific(handle, 0x4, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(canMSG_STD | canMSG_SW_OVERRUN, o.flags);
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadSpecific(handle, 0x1, o.msg, &o.dlc, &o.flags, &o.time));
}

/* ---- canifReadSpecificSkip ------------------------------------------------------------------------- */

TEST_F(ReadTest, ReadSpecificSkipDiscardsWhatComesBefore)
{
    fillRing({frameRec(0x1, 0, DRVF_OVERRUN), frameRec(0x2), frameRec(0x3, 2, 0, 0x30), frameRec(0x4)});
    ReadOut o;
    // Frames 1 and 2 are thrown away, but the overrun noted on frame 1 still reaches the caller
    // through the flags of frame 3.
    ASSERT_EQ(canOK, canifReadSpecificSkip(handle, 0x3, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(2u, o.dlc);
    EXPECT_EQ(0x31, o.msg[1]);
    EXPECT_EQ(canMSG_STD | canMSG_HW_OVERRUN | canMSG_SW_OVERRUN, o.flags);
    ASSERT_EQ(canOK, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_EQ(0x4u, o.id) << "1 and 2 were discarded";
}

TEST_F(ReadTest, ReadSpecificSkipOfAnAbsentIdEmptiesTheRing)
{
    inject({frameRec(0x1), frameRec(0x2)});
    ReadOut o;
    // The poll brings both frames into the ring, and the search then discards each one it passes
    // without finding 0x9. This differs from canifReadSpecific, which leaves the ring alone.
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadSpecificSkip(handle, 0x9, o.msg, &o.dlc, &o.flags, &o.time));
    EXPECT_TRUE(o.untouched());
    EXPECT_EQ(rec->rasomRead, rec->rasomWrite);
    EXPECT_EQ(0u, driverQueued());
}

/* ---- canifReadSyncSpecific ------------------------------------------------------------------------- */

TEST_F(ReadTest, ReadSyncSpecificFindsTheFrameInTheRing)
{
    fillRing({frameRec(0x1), frameRec(0x2)});
    // Added after fillRing, which needs working reads. A device read would now fail and also show
    // in the match count.
    int rule = failReads(ERROR_GEN_FAILURE);
    EXPECT_EQ(canOK, canifReadSyncSpecific(handle, 0x2, 0));
    EXPECT_EQ(0u, carddrv_rule_matches(rule)) << "answered from the ring without reading";
    EXPECT_EQ(2u, ringCount());
}

TEST_F(ReadTest, ReadSyncSpecificReadsUntilTheDeviceIsDrained)
{
    inject({frameRec(0x1), frameRec(0x2), chipRec(4, 0, 0), frameRec(0x3)});
    // The wanted frame is the second record, yet the poll reads on to the end: the chip state
    // behind it is applied and frame 0x3 reaches the ring too.
    EXPECT_EQ(canOK, canifReadSyncSpecific(handle, 0x2, 0));
    EXPECT_EQ(3u, ringCount()) << "every frame stays for later reads";
    EXPECT_EQ(4u, rec->chipState);
    ReadOut o;
    // The wait only reported 0x2; the frame is still there to be taken.
    ASSERT_EQ(canOK, canifReadSpecific(handle, 0x2, o.msg, &o.dlc, &o.flags, &o.time));
}

TEST_F(ReadTest, ReadSyncSpecificIgnoresOtherIdsAndTakenFrames)
{
    fillRing({frameRec(0x1), frameRec(0x2)});
    ReadOut o;
    ASSERT_EQ(canOK, canifReadSpecific(handle, 0x1, o.msg, &o.dlc, &o.flags, &o.time));
    inject({frameRec(0x3)});
    DWORD before = timeGetTime();
    // Frame 1 has been taken, so only 2 and 3 are in the ring and neither ends the wait.
    EXPECT_EQ(canERR_TIMED_OUT, canifReadSyncSpecific(handle, 0x1, 20));
    EXPECT_GT(timeGetTime() - before, 20u);
    EXPECT_EQ(2u, ringCount());
}

TEST_F(ReadTest, ReadSyncSpecificDoesNotCountADiscardedFdFrame)
{
    // A 64-byte CAN FD frame whose continuations never come is discarded by the reader; it
    // must not be reported as being in the ring.
    inject({frameRec(0x7, 64, DRVF_FD)});
    // The injected record does carry the id 0x7, but it holds just 8 data bytes of the 64. The
    // match must count only once the frame is complete and stored.
    EXPECT_EQ(canERR_TIMED_OUT, canifReadSyncSpecific(handle, 0x7, 15));
    EXPECT_EQ(0u, ringCount());
}

TEST_F(ThreadedReadTest, ReadSyncSpecificWaitsForTheId)
{
    giveReceiveEvent();
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // 0x10 arrives first and wakes the wait with the wrong id, so the wait has to resume until
        // 0x11 comes 20 ms later.
        Rec r[2] = {frameRec(0x10), frameRec(0x11)};
        carddrv_device_inject(kDevice, &r[0], 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        carddrv_device_inject(kDevice, &r[1], 1);
    });
    EXPECT_EQ(canOK, canifReadSyncSpecific(handle, 0x11, 5000));
    late.join();
    // The frame that did not match was kept as well, so a later read can still get it.
    EXPECT_EQ(2u, ringCount());
}

} // namespace
