// The card clock as channels read it, reset it and align to each other.
#include "carddrv_fixture.h"

#include <chrono>

using namespace cdt;

namespace {

uint32_t readClock(HANDLE h)
{
    std::vector<uint8_t> b(44, 0xEE);
    EXPECT_TRUE(ioctl(h, READ_CLOCK, b).ok);
    for (size_t i = 4; i < 44; ++i)
        EXPECT_EQ(0, b[i]);
    return word(b, 0);
}

// The steady clock in tens of microseconds: what a running card clock counts.
int64_t steadyTensOfMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() / 10;
}

} // namespace

TEST_F(CarddrvTest, FrozenClockReadsWhatTestsSet)
{
    HANDLE a = open("sxpcie0a.init");
    HANDLE b = open("sxpcie0b.init");
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 0, 1));
    ASSERT_EQ(0, carddrv_clock_set(kDrv, 0, 1000));
    EXPECT_EQ(1000u, readClock(a));
    ASSERT_EQ(0, carddrv_clock_advance(kDrv, 0, 250));
    EXPECT_EQ(1250u, readClock(b));
    EXPECT_EQ(1250u, carddrv_clock_get(kDrv, 0));
    // Reset moves one channel's zero to now; the other keeps counting.
    ASSERT_TRUE(ioctl(a, RESET_CLOCK, nullptr, 0).ok);
    ASSERT_EQ(0, carddrv_clock_advance(kDrv, 0, 5));
    EXPECT_EQ(5u, readClock(a));
    EXPECT_EQ(1255u, readClock(b));
    // The driver's tick wraps at 2^32 as the library expects.
    ASSERT_EQ(0, carddrv_clock_set(kDrv, 0, 0x100000000ull + 1250 + 7));
    EXPECT_EQ(7u, readClock(a));
    EXPECT_EQ(1257u, readClock(b));
    EXPECT_EQ(-1, carddrv_clock_set(kDrv, 1, 0));
    EXPECT_EQ(0u, carddrv_clock_get(kDrv, 1));
}

TEST_F(CarddrvTest, RunningClockCountsTensOfMicroseconds)
{
    HANDLE a = open("sxpcie0a.init");
    // What the card counted between the reads lies between the steady clock's counts just inside
    // and just outside them, however long the pause takes on a loaded machine.
    int64_t outerStart = steadyTensOfMicroseconds();
    uint32_t t0 = readClock(a);
    int64_t innerStart = steadyTensOfMicroseconds();
    Sleep(20);
    int64_t innerEnd = steadyTensOfMicroseconds();
    uint32_t t1 = readClock(a);
    int64_t outerEnd = steadyTensOfMicroseconds();
    EXPECT_GE(t1 - t0, 1900u); // 20 ms are 2000 ticks
    EXPECT_GE(int64_t(t1 - t0), innerEnd - innerStart);
    EXPECT_LE(int64_t(t1 - t0), outerEnd - outerStart);
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 0, 1));
    uint32_t frozen = readClock(a);
    Sleep(2);
    EXPECT_EQ(frozen, readClock(a));
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 0, 0));
    EXPECT_GE(readClock(a), frozen);
}

TEST_F(CarddrvTest, CopiedClockOffsetAlignsChannels)
{
    HANDLE a = open("sxpcie0a.init");
    HANDLE b = open("sxpcie0b.init");
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 0, 1));
    ASSERT_EQ(0, carddrv_clock_set(kDrv, 0, 5000));
    ASSERT_TRUE(ioctl(a, RESET_CLOCK, nullptr, 0).ok);
    ASSERT_EQ(0, carddrv_clock_advance(kDrv, 0, 40));
    ASSERT_NE(readClock(a), readClock(b));
    std::vector<uint8_t> offset(8, 0);
    ASSERT_TRUE(ioctl(a, GET_CLOCK_OFFSET, offset).ok);
    ASSERT_TRUE(ioctl(b, SET_CLOCK_OFFSET, offset).ok);
    EXPECT_EQ(readClock(a), readClock(b));
    EXPECT_EQ(40u, readClock(b));
    EXPECT_EQ(0, std::memcmp(offset.data(), channelState(1).clockOffset, 8));
}
