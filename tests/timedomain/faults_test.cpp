// Fault injection over a domain's making and reset: the Nth driver request fails, for every N.
// Each export gives its defined result, nothing is left behind, and a later reset without
// faults puts every part on one time again.
#include "td_fixture.h"

using namespace tdt;

namespace {

uint64_t timeOf(int32_t handle)
{
    uint64_t t = 0;
    EXPECT_EQ(canOK, sxifReadTimer64(handle, &t));
    return t;
}

} // namespace

TEST_F(TimeDomainTest, FailingEachRequestOfADomainResetInTurn)
{
    const int32_t members[] = {kCh0a, kCh0b, kCh1a, kCh2a, kCh2b};
    for (int32_t c : members)
        h[c] = open(c);
    const size_t devicesOpen = carddrv_open_devices();

    uint32_t n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 100u) << "the operation never ran out of requests";
        for (uint32_t slot = 0; slot < kCards; ++slot)
            advance(slot, 1000 + slot * 333); // the clocks apart again before every round
        int rule = carddrv_fail_control(nullptr, 0, n, ERROR_GEN_FAILURE);
        ASSERT_GE(rule, 0);

        TimeDomainHandle d = create();
        Counts expected{0, 0, 0, 0};
        std::vector<int32_t> added;
        for (int32_t c : members) {
            int32_t r = sxifTimeDomainAddHandle(d, h[c]);
            ASSERT_TRUE(r == canOK || r == canERR_INTERNAL_ERROR) << "N " << n << ": " << r;
            if (r != canOK)
                continue;
            added.push_back(c);
            if (c <= kCh1b) {
                expected.groups = 1;
                expected.synced++;
            } else {
                expected.cards = 1;
                expected.nonsynced++;
            }
        }
        EXPECT_EQ(canOK, sxifTimeDomainResetTime(d)) << "N " << n;
        EXPECT_EQ(expected, counts(d)) << "N " << n;
        const uint32_t hits = carddrv_rule_hits(rule);
        carddrv_rule_remove(rule);
        EXPECT_LE(hits, 1u);

        // Without the fault, a reset aligns every member of each part whatever the faulty one
        // left: each reads the time since the reset on its part's clock.
        ASSERT_EQ(canOK, sxifTimeDomainResetTime(d));
        advance(0, 11);
        advance(2, 23);
        for (int32_t c : added)
            EXPECT_EQ(c <= kCh1b ? 11u : 23u, timeOf(h[c])) << "N " << n << " channel " << c;
        EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
        EXPECT_EQ(devicesOpen, carddrv_open_devices());
        if (hits == 0)
            break;
    }
    // Five adds of two card information requests each, two clock copies (of two requests) when
    // adding to the group; the reset's two clock resets and three copies; then one round clean.
    EXPECT_EQ(10u + 2 * 2 + 2 + 3 * 2 + 1, n);
}
