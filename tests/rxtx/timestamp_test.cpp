/* Driver ticks to API time, with the wrap state of received frames and of clock readings. */
#include <gtest/gtest.h>

#include <string.h>

#include "timestamp.h"

namespace {

// Zeroing the whole record clears the last raw value and wrap count of both the receive and the
// clock path, so a first reading can't count as a wrap.
HandleRecord freshRecord(uint32_t tickUs, uint32_t timerScale)
{
    HandleRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.driverTickUs = tickUs;
    rec.timerScale = timerScale;
    return rec;
}

TEST(Timestamp, SequencesOfRawValues)
{
    const struct {
        const char *what;
        uint32_t raw[3];
        uint64_t expected[3];
    } cases[] = {
        {"wrap", {0xFFFFFFF0u, 0x10u, 0x20u}, {42949672u, 42949673u, 42949673u}},
        {"step back, no wrap", {1000000u, 999000u, 1001000u}, {10000u, 9990u, 10010u}},
        {"step back by more than half the range", {0x90000000u, 0x10u, 0x1000u}, {24159191u, 42949673u, 42949713u}},
        {"step back by less than half the range", {0x7FFFFFFFu, 0u, 0x7FFFFFFFu}, {21474836u, 0u, 21474836u}},
        {"step back by exactly half the range", {0xF0000000u, 0x70000000u, 0xF0000010u}, {40265318u, 61740154u, 83214991u}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // One record serves all three values of a case, since each result depends on the raw value
        // before it. With 10 and 1000 the result is raw / 100 truncated: 0x10 after 0xFFFFFFF0 is
        // 4294967312 / 100 = 42949673. A step back of 0x80000000 or more counts as a wrap, a
        // smaller one does not.
        HandleRecord rec = freshRecord(10, 1000);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(c.expected[i], rxTimeToUser(&rec, c.raw[i])) << i;
        }
        EXPECT_EQ(0.0, rec.clockWraps) << "the clock keeps its own state";
    }
}

TEST(Timestamp, ReceiveAndClockStatesAreIndependent)
{
    HandleRecord rec = freshRecord(10, 1000);
    rxTimeToUser(&rec, 0xFFFFFFF0u);
    EXPECT_EQ(42949673u, rxTimeToUser(&rec, 0x10u));
    // The receive path has wrapped by now, yet the clock's first reading is still 16 / 100 = 0.
    EXPECT_EQ(0u, clockTimeToUser(&rec, 0x10u));
    EXPECT_EQ(42949672u, clockTimeToUser(&rec, 0xFFFFFFF0u));
    EXPECT_EQ(42949673u, clockTimeToUser(&rec, 0x10u));
    EXPECT_EQ(0x10u, rec.rxLastRaw);
    EXPECT_EQ(0x10u, rec.clockLastRaw);
}

TEST(Timestamp, ScaleAndItsLimits)
{
    HandleRecord rec = freshRecord(1, 1);
    EXPECT_EQ(0xFFFFFFF0u, rxTimeToUser(&rec, 0xFFFFFFF0u));
    EXPECT_EQ(0x100000010ull, rxTimeToUser(&rec, 0x10u)) << "64-bit result past 2^32";

    // A new record drops the wrap counted above, which would otherwise add 2^32 ticks.
    rec = freshRecord(10, 3);
    EXPECT_EQ(33u, rxTimeToUser(&rec, 10)) << "100 / 3 truncated";

    /* Results beyond 64 bits, and a time unit of 0, saturate instead of being undefined. */
    EXPECT_EQ(UINT64_MAX, scaleDriverTime(1.8e19, 0xFFFFFFFFu, 1));
    EXPECT_EQ(UINT64_MAX, scaleDriverTime(5.0, 10, 0));
    // 0 / 0 is NaN in floating point, not infinity, and fails every ordered comparison, so it
    // needs its own case beside 5.0.
    EXPECT_EQ(UINT64_MAX, scaleDriverTime(0.0, 10, 0));
}

} // namespace
