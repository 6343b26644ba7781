// One frame, received at one moment on channels of two synced cards and of a card without a
// group: where their stamps agree before and after the domain's reset, and where they do not.
#include "td_fixture.h"

#include <stdlib.h>

using namespace tdt;

TEST_F(TimeDomainTest, StampsAlignWithinEachPartOfTheDomainAndNotAcrossThem)
{
    openAllOnBus();
    // Every channel went on bus at its own time: no two stamps agree.
    std::vector<uint32_t> before = stampsOfOneFrame(0x100);
    for (size_t i = 0; i < before.size(); ++i)
        for (size_t j = i + 1; j < before.size(); ++j)
            EXPECT_NE(before[i], before[j]) << i << " " << j;

    TimeDomainHandle d = create();
    for (int32_t c = kCh0a; c <= kCh2b; ++c)
        ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[c]));
    EXPECT_EQ((Counts{1, 4, 1, 2}), counts(d));

    // Added to the group, each synced handle took the clock offset of the one before: the four
    // channels of the two synced cards agree already; the card without a group waits for the reset.
    advanceAll(3);
    std::vector<uint32_t> added = stampsOfOneFrame(0x101);
    EXPECT_EQ(added[kCh0a], added[kCh0b]);
    EXPECT_EQ(added[kCh0a], added[kCh1a]);
    EXPECT_EQ(added[kCh0a], added[kCh1b]);
    EXPECT_NE(added[kCh2a], added[kCh2b]);

    // The reset: each part counts from its reset on its own clock.
    advanceAll(1000);
    ASSERT_EQ(canOK, sxifTimeDomainResetTime(d));
    advance(0, 20);
    advance(2, 35);
    std::vector<uint32_t> after = stampsOfOneFrame(0x102);
    EXPECT_EQ((std::vector<uint32_t>{20, 20, 20, 20, 35, 35}), after);

    // Their clocks drift apart, the parts with them, while each part stays together.
    advance(0, 500);
    advance(2, 480);
    std::vector<uint32_t> later = stampsOfOneFrame(0x103);
    EXPECT_EQ((std::vector<uint32_t>{520, 520, 520, 520, 515, 515}), later);
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}

// With the clocks running, two channels of one part read one time at one moment: a reading of
// one lies between two readings of the other taken around it (to a tick), however long the
// machine takes between the reads. The other part keeps its own clock, which here runs ahead.
TEST_F(TimeDomainTest, RunningClocksOfOnePartReadOneTime)
{
    openAllOnBus();
    for (uint32_t slot = 0; slot < kCards; ++slot)
        ASSERT_EQ(0, carddrv_clock_freeze(kBase, slot, 0));
    TimeDomainHandle d = create();
    for (int32_t c = kCh0a; c <= kCh2b; ++c)
        ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[c]));
    ASSERT_EQ(canOK, sxifTimeDomainResetTime(d));
    advance(2, 500000); // five seconds ahead

    auto timeOf = [&](int32_t channel) {
        uint64_t t = 0;
        EXPECT_EQ(canOK, sxifReadTimer64(h[channel], &t));
        return int64_t(t);
    };
    struct Pair {
        int32_t ref, other;
    };
    for (Pair p : {Pair{kCh1b, kCh0a}, Pair{kCh1b, kCh0b}, Pair{kCh1b, kCh1a}, Pair{kCh2b, kCh2a}}) {
        int64_t before = timeOf(p.ref);
        int64_t t = timeOf(p.other);
        int64_t after = timeOf(p.ref);
        EXPECT_LE(before, t + 1) << p.other;
        EXPECT_LE(t, after + 1) << p.other;
    }
    int64_t group = timeOf(kCh0a);
    int64_t card = timeOf(kCh2a);
    EXPECT_GE(card - group, 500000 - 100000) << "the parts keep their own time bases";
    EXPECT_LT(group, 100000) << "the group counts from its reset";
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}

// A second handle of a group takes the clock offset of the newest open member; none is taken
// from a closed one, and the add still succeeds.
TEST_F(TimeDomainTest, ANewGroupMemberCopiesTheClockOfAnOpenMemberOnly)
{
    h[kCh0a] = open(kCh0a);
    h[kCh1a] = open(kCh1a);
    h[kCh1b] = open(kCh1b);
    TimeDomainHandle d = create();

    carddrv_log_clear();
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh0a]));
    EXPECT_EQ(0u, controlRequestCount(GET_CLOCK_OFFSET)); // a new group copies nothing
    EXPECT_EQ(1u, requestsOn(GET_CARD_INFO, deviceOfChannel(kCh0a)));
    EXPECT_EQ(1u, requestsOn(GET_CARD_INFO_2, deviceOfChannel(kCh0a)));

    carddrv_log_clear();
    sxplat_debug_clear();
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh1a]));
    EXPECT_EQ(1u, requestsOn(GET_CLOCK_OFFSET, deviceOfChannel(kCh0a)));
    EXPECT_EQ(1u, requestsOn(SET_CLOCK_OFFSET, deviceOfChannel(kCh1a)));
    std::string log = debugText();
    EXPECT_NE(std::string::npos, log.find(fmt("sxifTimeDomainAddHandle: Found group 5\n"
                                              "sxifTimeDomainAddHandle: Added synced member %d to group 5\n"
                                              "sxifTimeDomainAddHandle: Looking at synced member %d\n"
                                              "sxifTimeDomainAddHandle: Copying clock from synced member %d\n",
                                              h[kCh1a], h[kCh0a], h[kCh0a])))
        << log;
    CarddrvChannelState from, to;
    ASSERT_EQ(0, carddrv_channel_state(kBase, 0, 0, &from));
    ASSERT_EQ(0, carddrv_channel_state(kBase, 1, 0, &to));
    EXPECT_EQ(0, memcmp(from.clockOffset, to.clockOffset, 8));

    // The newest other members are closed: the walk passes them and copies nothing.
    ASSERT_EQ(canOK, canifClose(h[kCh1a]));
    ASSERT_EQ(canOK, canifClose(h[kCh0a]));
    carddrv_log_clear();
    sxplat_debug_clear();
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh1b]));
    EXPECT_EQ(0u, controlRequestCount(GET_CLOCK_OFFSET));
    EXPECT_EQ(0u, controlRequestCount(SET_CLOCK_OFFSET));
    log = debugText();
    EXPECT_EQ(2u, countOf(log, "sxifTimeDomainAddHandle: Looking at synced member"));
    EXPECT_EQ(0u, countOf(log, "Copying clock"));
    EXPECT_EQ((Counts{1, 3, 0, 0}), counts(d));
}
