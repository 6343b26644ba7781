/* The device clock: canifReadTimer, sxifReadTimer, sxifReadTimer64 and their shared wrap state;
 * the two exports that are not available. */
#include "read_fixture.h"

namespace {

// Keeps the channel clock frozen from the start, so the number a test sets is the number later
// reads find, and expected times can be compared exactly.
class TimerTest : public ReadTest {
protected:
    void SetUp() override
    {
        ReadTest::SetUp();
        ASSERT_EQ(0, carddrv_clock_freeze(kBase, 0, 1));
        setTicks(0);
    }
    /* The channel clock reads `ticks` (10 us each) from now on. */
    void setTicks(uint64_t ticks) { ASSERT_EQ(0, carddrv_clock_set(kBase, 0, ticks)); }
};

TEST_F(TimerTest, TheThreeReadTheClockInMilliseconds)
{
    // 123400 ticks of 10 us are 1,234,000 us, and divided by 1000 that is 1234 ms.
    setTicks(123400); // 1.234 s
    EXPECT_EQ(1234, canifReadTimer(handle));
    uint32_t t32 = 0;
    ASSERT_EQ(canOK, sxifReadTimer(handle, &t32));
    EXPECT_EQ(1234u, t32);
    uint64_t t64 = 0;
    ASSERT_EQ(canOK, sxifReadTimer64(handle, &t64));
    EXPECT_EQ(1234u, t64);

    // The scale is the number of microseconds per unit: 1,234,000 / 10 = 123400, which equals the
    // raw tick count.
    rec->timerScale = 10; // the host asked for 10 us units
    EXPECT_EQ(123400, canifReadTimer(handle));
}

TEST_F(TimerTest, LogLinesCarryRawAndConvertedTimes)
{
    setTicks(500000);
    canifReadTimer(handle);
    uint32_t t32 = 0;
    sxifReadTimer(handle, &t32);
    uint64_t t64 = 0;
    sxifReadTimer64(handle, &t64);
    const std::string log = debugText();
    // In the log t is the raw tick count and t2 the converted time: 500000 x 10 / 1000 = 5000.
    EXPECT_NE(std::string::npos, log.find("canifReadTimer: t=500000 t2=5000\n")) << log;
    EXPECT_NE(std::string::npos, log.find("sxifReadTimer: t=500000 t2=5000\n")) << log;
    EXPECT_NE(std::string::npos, log.find("sxifReadTimer64: t=500000 t2=5000\n")) << log;

    // A time beyond 32 bits (microsecond units): the line shows the 32 bits of the result.
    rec->timerScale = 1;
    // 0x20000000 ticks are 5,368,709,120 us. Less 2^32 that leaves 1,073,741,824, or 0x40000000,
    // which is both the result and the t2 shown.
    setTicks(0x20000000);
    sxplat_debug_clear();
    EXPECT_EQ(0x40000000, canifReadTimer(handle));
    EXPECT_NE(std::string::npos, debugText().find("canifReadTimer: t=536870912 t2=1073741824\n")) << debugText();
}

TEST_F(TimerTest, WrapsOfTheDriverClockAreCountedForAllThree)
{
    const uint64_t top = 0xFFFFFF00u;
    setTicks(top);
    // This read has to come first: a wrap is noticed only when a reading is far below the one
    // before it. The value lies 0x100 ticks before the 32-bit clock goes round.
    EXPECT_EQ(int32_t(uint32_t(top * 10 / 1000)), canifReadTimer(handle));

    // The 32-bit driver clock goes round; the 64-bit time goes on.
    const uint64_t later = (1ull << 32) + 0x100;
    // The driver now shows 0x100 in 32 bits. One counted wrap turns that back into 2^32 + 0x100
    // ticks, or 42949675 ms.
    setTicks(later);
    uint64_t t64 = 0;
    ASSERT_EQ(canOK, sxifReadTimer64(handle, &t64));
    EXPECT_EQ(later * 10 / 1000, t64);
    uint32_t t32 = 0;
    // The wrap was already counted by the 64-bit call. The other two share its state and must not
    // add a second one for the same reading.
    ASSERT_EQ(canOK, sxifReadTimer(handle, &t32));
    EXPECT_EQ(uint32_t(later * 10 / 1000), t32);
    EXPECT_EQ(int32_t(uint32_t(later * 10 / 1000)), canifReadTimer(handle));

    EXPECT_EQ(0u, uint32_t(rec->rxWraps)) << "frame timestamps keep their own wrap state";
}

TEST_F(TimerTest, FailedClockReads)
{
    int rule = carddrv_fail_control(kDevice, TRNX_IOCTL_READ_CLOCK, 0, ERROR_GEN_FAILURE);
    setTicks(100000);
    EXPECT_EQ(0, canifReadTimer(handle)) << "a failure can only be told as time 0";
    uint32_t t32 = 77;
    // The variable keeps its 77: on failure the result is not written.
    EXPECT_EQ(canERR_HARDWARE, sxifReadTimer(handle, &t32));
    EXPECT_EQ(77u, t32);
    uint64_t t64 = 77;
    EXPECT_EQ(canERR_HARDWARE, sxifReadTimer64(handle, &t64));
    EXPECT_EQ(77u, t64);
    // Three calls and three hits, so none of them tries the clock again after a failure.
    EXPECT_EQ(3u, carddrv_rule_hits(rule));
}

TEST_F(TimerTest, NullTimeIsRefusedWithoutARequest)
{
    EXPECT_EQ(canERR_PARAM, sxifReadTimer(handle, nullptr));
    EXPECT_EQ(canERR_PARAM, sxifReadTimer64(handle, nullptr));
    // A negative position means that no clock request is in the log, so the pointer is refused
    // before the driver is asked.
    EXPECT_LT(carddrv_log_find(CARDDRV_OP_CONTROL, TRNX_IOCTL_READ_CLOCK, 0), 0);
}

TEST_F(ReadTest, StubsAreNotAvailable)
{
    EXPECT_EQ(canERR_PARAM, canifReadEvents(handle, 0, 0));
    EXPECT_EQ(canERR_PARAM, canifSetTimer(handle, 1, 2));
    canifUnloadLibrary();
    // The same answer comes with the library unloaded and with an impossible handle, where other
    // calls would report the missing initialisation.
    EXPECT_EQ(canERR_PARAM, canifReadEvents(-5, 1, 1)) << "no checks at all";
    EXPECT_EQ(canERR_PARAM, canifSetTimer(99, 0, 0));
}

} // namespace
