/* Object buffers and the card clock beyond the plain advance: a clock that runs, jumps far ahead
 * or back, and the shared clock of a sync group's cards. */
#include "carddrv_sync.h"
#include "objbuf_fixture.h"

namespace {

const uint8_t kData[8] = {9, 8, 7, 6, 5, 4, 3, 2};

int32_t periodic(int32_t handle, uint32_t periodUs)
{
    int32_t index = canifObjBufAllocate(handle, CARDDRV_OBJBUF_PERIODIC_TX);
    EXPECT_GE(index, 0);
    EXPECT_EQ(canOK, canifObjBufWrite(handle, (uint32_t)index, 0x66, kData, 8, 0));
    EXPECT_EQ(canOK, canifObjBufSetPeriod(handle, (uint32_t)index, periodUs));
    EXPECT_EQ(canOK, canifObjBufEnable(handle, (uint32_t)index));
    return index;
}

uint32_t framesSent(uint32_t channel)
{
    CarddrvBusState s;
    EXPECT_EQ(0, carddrv_channel_bus_state(kBase, 0, channel, &s));
    return s.framesSent;
}

} // namespace

TEST_F(ObjBufTest, ARunningClockSendsWhatFellDueWhenTheDriverIsNextAsked)
{
    ASSERT_EQ(0, carddrv_clock_freeze(kBase, 0, 0));
    uint64_t start = carddrv_clock_get(kBase, 0);
    periodic(tx, 10000);
    // Moving a running clock ahead sends what fell due; so does any later request, for the time
    // that passed meanwhile: usually far less than a period, but a loaded machine may take longer,
    // and each period that really passed adds its frame.
    ASSERT_EQ(0, carddrv_clock_advance(kBase, 0, kTicksPerSecond));
    size_t frames = readAll(rx).size();
    uint64_t ran = carddrv_clock_get(kBase, 0) - start - kTicksPerSecond;
    constexpr uint64_t kPeriodTicks = 10000 / CARDDRV_CLOCK_TICK_US;
    EXPECT_GE(frames, 100u);
    EXPECT_LE(frames, 100u + ran / kPeriodTicks) << ran << " ticks ran besides the second moved";
}

TEST_F(ObjBufTest, AClockFarAheadSkipsTheOlderFramesAndOneSetBackRestartsThePeriod)
{
    periodic(tx, 100);
    // An hour at 100 us would be 36 million frames: the card sends the latest it can have meant.
    ASSERT_EQ(0, carddrv_clock_advance(kBase, 0, 3600LL * kTicksPerSecond));
    EXPECT_EQ(CARDDRV_OBJBUF_CATCH_UP_MAX + 1, framesSent(0));
    readAll(rx);
    ASSERT_EQ(canOK, canifObjBufSetPeriod(tx, 0, 10000));
    advanceMs(5);
    ASSERT_EQ(0, carddrv_clock_advance(kBase, 0, -int64_t(kTicksPerSecond)));
    uint32_t before = framesSent(0);
    advanceMs(9);
    EXPECT_EQ(before, framesSent(0)) << "a period from where the clock went back";
    advanceMs(1);
    EXPECT_EQ(before + 1, framesSent(0));
}

TEST_F(ObjBufTest, FramesReceivedOnAnotherCardOfTheSyncGroupCarryTheMomentTheyWereDue)
{
    // A second card on the same bus, in one sync group with the first: one clock.
    canifUnloadLibrary();
    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    ASSERT_EQ(0, carddrv_card_add(kBase, 1, &cfg));
    ASSERT_EQ(0, carddrv_reg_set_dword(kBase, "MaxCards", 2));
    ASSERT_EQ(0, carddrv_card_set_sync_group(kBase, 0, 7));
    ASSERT_EQ(0, carddrv_card_set_sync_group(kBase, 1, 7));
    ASSERT_EQ(0, carddrv_clock_freeze(kBase, 0, 1));
    uint32_t count = 0;
    ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
    ASSERT_EQ(4u, count);
    tx = canifOpenInternal(0, 1, 0, canOPEN_FD);
    rx = canifOpenInternal(2, 2, 0, canOPEN_FD); // the second card's first channel
    ASSERT_GE(tx, 0);
    ASSERT_GE(rx, 0);
    ASSERT_EQ(canOK, canifBusOn(tx));
    ASSERT_EQ(canOK, canifBusOn(rx));
    periodic(tx, 10000);
    advanceMs(100);
    std::vector<ReadFrame> got = readAll(rx);
    ASSERT_EQ(10u, got.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(10 * (i + 1), got[i].time) << i;
    }
    // The second card's own buffers run on the group clock too, whichever card moves it.
    periodic(rx, 50000);
    ASSERT_EQ(0, carddrv_clock_advance(kBase, 0, 100 * 100));
    EXPECT_EQ(2u, readAll(tx).size());
}
