/* The driver tick set with code 47 is the one the card stamps in: a frame sent over the simulated
 * bus, and the receiver's clock, read in milliseconds of card time. */
#include "ioctl_fixture.h"

namespace {

class DriverTickTest : public ::testing::Test, public IoctlFixture {
protected:
    void SetUp() override { setUp(); }
    void TearDown() override { tearDown(); }
};

TEST_F(DriverTickTest, ReceivedFrameAndClockCountInTheSetTick)
{
    ASSERT_EQ(0, carddrv_clock_freeze(kBase, 0, 1));
    goOnBus(); /* resets both channels' clocks at the frozen card time */
    Bytes tick = u32le(1);
    ASSERT_EQ(canOK, canifIoCtl(handle, canIOCTL_SET_DRIVER_TICK, tick.data(), 4));
    ASSERT_EQ(canOK, canifIoCtl(peer, canIOCTL_SET_DRIVER_TICK, tick.data(), 4));
    uint32_t driverTick = 0;
    ASSERT_EQ(0, carddrv_channel_tick_us(kBase, 0, 1, &driverTick));
    ASSERT_EQ(1u, driverTick);

    ASSERT_EQ(0, carddrv_clock_advance(kBase, 0, 500000)); /* 5 s in card ticks of 10 us */
    const uint8_t data[2] = {0x11, 0x22};
    ASSERT_EQ(canOK, canifWrite(handle, 0x123, data, 2, 0));

    uint32_t id = 0, dlc = 0, flags = 0, time = 0;
    uint8_t got[8];
    ASSERT_EQ(canOK, canifRead(peer, &id, got, &dlc, &flags, &time));
    EXPECT_EQ(0x123u, id);
    EXPECT_EQ(5000u, time) << "stamped in ticks of 1 us";
    EXPECT_EQ(5000, canifReadTimer(peer));
}

} // namespace
