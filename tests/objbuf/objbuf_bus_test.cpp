/* What object buffers put on the bus, read on the other channel through canifRead: periodic
 * frames on the card clock, bursts, message counts and automatic answers. */
#include "objbuf_fixture.h"

namespace {

const uint8_t kData[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

/* A periodic buffer of the frame, enabled with the period in microseconds. */
int32_t periodic(int32_t handle, uint32_t id, const void *data, uint32_t dlc, uint32_t flags, uint32_t periodUs)
{
    int32_t index = canifObjBufAllocate(handle, CARDDRV_OBJBUF_PERIODIC_TX);
    EXPECT_GE(index, 0);
    EXPECT_EQ(canOK, canifObjBufWrite(handle, (uint32_t)index, id, data, dlc, flags));
    EXPECT_EQ(canOK, canifObjBufSetPeriod(handle, (uint32_t)index, periodUs));
    EXPECT_EQ(canOK, canifObjBufEnable(handle, (uint32_t)index));
    return index;
}

} // namespace

TEST_F(ObjBufTest, PeriodicBufferAt10msSendsExactly100FramesInOneSecondOfCardTime)
{
    periodic(tx, 0x123, kData, 8, canMSG_STD, 10000);
    advanceMs(1000);
    std::vector<ReadFrame> got = readAll(rx);
    ASSERT_EQ(100u, got.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(0x123u, got[i].id);
        EXPECT_EQ(8u, got[i].dlc);
        EXPECT_EQ(canMSG_STD, got[i].flags);
        EXPECT_EQ(0, memcmp(kData, got[i].data, 8)) << i;
        // Stamped at the moment each was due: 10 ms apart, from one period after the enable.
        EXPECT_EQ(10 * (i + 1), got[i].time) << i;
    }
    EXPECT_TRUE(readAll(tx).empty()) << "the sending channel does not read its card's frames";
    // The next second brings the next 100, no more.
    advanceMs(999);
    EXPECT_EQ(99u, readAll(rx).size());
    advanceMs(1);
    EXPECT_EQ(1u, readAll(rx).size());
}

TEST_F(ObjBufTest, PeriodicCanFdFrameArrivesByteForByte)
{
    uint8_t data[64];
    for (int i = 0; i < 64; i++) {
        data[i] = (uint8_t)(0xC0 ^ (i * 7));
    }
    periodic(tx, 0x1ABCDE, data, 64, canMSG_EXT | canMSG_FD | canMSG_FD_FLAG, 250000);
    advanceMs(1000);
    std::vector<ReadFrame> got = readAll(rx);
    ASSERT_EQ(4u, got.size());
    for (const ReadFrame &f : got) {
        EXPECT_EQ(0x1ABCDEu, f.id);
        EXPECT_EQ(64u, f.dlc);
        EXPECT_EQ(canMSG_EXT | canMSG_FD | canMSG_FD_FLAG, f.flags);
        EXPECT_EQ(0, memcmp(data, f.data, 64));
    }
}

TEST_F(ObjBufTest, MessageCountStopsThePeriodicBufferAndAnEnableStartsItAgain)
{
    int32_t index = canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX);
    ASSERT_GE(index, 0);
    ASSERT_EQ(canOK, canifObjBufWrite(tx, index, 0x55, kData, 2, 0));
    ASSERT_EQ(canOK, canifObjBufSetPeriod(tx, index, 1000));
    ASSERT_EQ(canOK, canifObjBufSetMsgCount(tx, index, 7));
    ASSERT_EQ(canOK, canifObjBufEnable(tx, index));
    advanceMs(1000);
    EXPECT_EQ(7u, readAll(rx).size());
    EXPECT_EQ(0u, card(index).enabled) << "the count stopped it";
    ASSERT_EQ(canOK, canifObjBufEnable(tx, index));
    advanceMs(3);
    EXPECT_EQ(3u, readAll(rx).size());
    advanceMs(1000);
    EXPECT_EQ(4u, readAll(rx).size());
}

TEST_F(ObjBufTest, BurstSendsItsFramesAtOnceWhetherEnabledOrNot)
{
    int32_t index = canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX);
    ASSERT_GE(index, 0);
    ASSERT_EQ(canOK, canifObjBufWrite(tx, index, 0x321, kData, 8, 0));
    for (uint32_t length : {1u, 5u, 250u}) {
        ASSERT_EQ(canOK, canifObjBufSendBurst(tx, index, length));
        std::vector<ReadFrame> got = readAll(rx);
        ASSERT_EQ(length, got.size());
        for (const ReadFrame &f : got) {
            EXPECT_EQ(0x321u, f.id);
            EXPECT_EQ(0, memcmp(kData, f.data, 8));
            EXPECT_EQ(0u, f.time) << "a burst goes out now";
        }
    }
    // A burst beside a running period is outside its count.
    ASSERT_EQ(canOK, canifObjBufSetPeriod(tx, index, 100000));
    ASSERT_EQ(canOK, canifObjBufSetMsgCount(tx, index, 2));
    ASSERT_EQ(canOK, canifObjBufEnable(tx, index));
    ASSERT_EQ(canOK, canifObjBufSendBurst(tx, index, 3));
    advanceMs(1000);
    EXPECT_EQ(5u, readAll(rx).size());
    ASSERT_EQ(canOK, canifObjBufSendBurst(tx, index, 0));
    EXPECT_TRUE(readAll(rx).empty());
}

TEST_F(ObjBufTest, DisableFreeAndBusOffStopThePeriod)
{
    int32_t a = periodic(tx, 0x10, kData, 1, 0, 10000);
    int32_t b = periodic(tx, 0x20, kData, 1, 0, 20000);
    advanceMs(100);
    std::vector<ReadFrame> got = readAll(rx);
    ASSERT_EQ(15u, got.size());
    // In time order across buffers; at 20 ms both were due, the lower index first.
    EXPECT_EQ(0x10u, got[0].id);
    EXPECT_EQ(0x10u, got[1].id);
    EXPECT_EQ(0x20u, got[2].id);
    ASSERT_EQ(canOK, canifObjBufDisable(tx, a));
    advanceMs(100);
    EXPECT_EQ(5u, readAll(rx).size());
    ASSERT_EQ(canOK, canifObjBufFree(tx, b));
    advanceMs(100);
    EXPECT_TRUE(readAll(rx).empty());
    EXPECT_EQ(1, carddrv_objbuf_count(kBase, 0, 0));
    // Off bus the buffers send nothing; on bus again they go on.
    ASSERT_EQ(canOK, canifObjBufEnable(tx, a));
    ASSERT_EQ(canOK, canifBusOff(tx));
    advanceMs(100);
    EXPECT_TRUE(readAll(rx).empty());
    ASSERT_EQ(canOK, canifBusOn(tx));
    advanceMs(100);
    EXPECT_EQ(10u, readAll(rx).size());
    ASSERT_EQ(canOK, canifObjBufFreeAll(tx));
    EXPECT_EQ(0, carddrv_objbuf_count(kBase, 0, 0));
}

TEST_F(ObjBufTest, RemoteFrameFromTheOtherChannelGetsItsAutomaticAnswer)
{
    int32_t index = canifObjBufAllocate(tx, CARDDRV_OBJBUF_AUTO_RESPONSE);
    ASSERT_GE(index, 0);
    ASSERT_EQ(canOK, canifObjBufWrite(tx, index, 0x2A0, kData, 6, canMSG_STD));
    ASSERT_EQ(canOK, canifObjBufEnable(tx, index));

    // Another identifier, or a data frame of that one, is not asked for.
    ASSERT_EQ(canOK, canifWrite(rx, 0x2A1, nullptr, 6, canMSG_STD | canMSG_REMOTE));
    ASSERT_EQ(canOK, canifWrite(rx, 0x2A0, kData, 6, canMSG_STD));
    EXPECT_TRUE(readAll(rx).empty());
    EXPECT_EQ(2u, readAll(tx).size()) << "the host of the answering channel reads the frames as ever";

    ASSERT_EQ(canOK, canifWrite(rx, 0x2A0, nullptr, 6, canMSG_STD | canMSG_REMOTE));
    std::vector<ReadFrame> got = readAll(rx);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0x2A0u, got[0].id);
    EXPECT_EQ(6u, got[0].dlc);
    EXPECT_EQ(canMSG_STD, got[0].flags) << "a data frame";
    EXPECT_EQ(0, memcmp(kData, got[0].data, 6));
    std::vector<ReadFrame> asked = readAll(tx);
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(canMSG_STD | canMSG_REMOTE, asked[0].flags);

    // A filter widens what is answered; a disabled buffer answers nothing.
    ASSERT_EQ(canOK, canifObjBufSetFilter(tx, index, 0x2A0, 0x7F0));
    ASSERT_EQ(canOK, canifWrite(rx, 0x2A7, nullptr, 0, canMSG_STD | canMSG_REMOTE));
    EXPECT_EQ(1u, readAll(rx).size());
    ASSERT_EQ(canOK, canifObjBufDisable(tx, index));
    ASSERT_EQ(canOK, canifWrite(rx, 0x2A0, nullptr, 0, canMSG_STD | canMSG_REMOTE));
    EXPECT_TRUE(readAll(rx).empty());
    EXPECT_EQ(2u, card(index).sent);
}

TEST_F(ObjBufTest, TwoAnsweringChannelsDoNotAnswerEachOthersAnswers)
{
    // Both buffers hold a remote frame: an answer is never answered, so this ends.
    int32_t a = canifObjBufAllocate(tx, CARDDRV_OBJBUF_AUTO_RESPONSE);
    int32_t b = canifObjBufAllocate(rx, CARDDRV_OBJBUF_AUTO_RESPONSE);
    ASSERT_EQ(canOK, canifObjBufWrite(tx, a, 0x77, nullptr, 0, canMSG_REMOTE));
    ASSERT_EQ(canOK, canifObjBufWrite(rx, b, 0x77, nullptr, 0, canMSG_REMOTE));
    ASSERT_EQ(canOK, canifObjBufEnable(tx, a));
    ASSERT_EQ(canOK, canifObjBufEnable(rx, b));
    ASSERT_EQ(canOK, canifWrite(rx, 0x77, nullptr, 0, canMSG_REMOTE));
    EXPECT_EQ(1u, readAll(tx).size()) << "the request; its own answer is not read back";
    EXPECT_EQ(1u, readAll(rx).size());
    EXPECT_EQ(1u, card(a, 0).sent);
    EXPECT_EQ(0u, card(b, 1).sent);
}
