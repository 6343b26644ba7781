// Who is a member of what: the counts of the domain record after every add and remove, the keys
// of groups and cards, and the pruning of closed handles at the reset.
#include "td_fixture.h"

using namespace tdt;

TEST_F(TimeDomainTest, CountsFollowEveryAddAndRemove)
{
    for (int32_t c = 0; c < int32_t(kChannelCount); ++c)
        h[c] = open(c);
    TimeDomainHandle d = create();
    EXPECT_EQ((Counts{0, 0, 0, 0}), counts(d));

    struct Step {
        bool add;
        int32_t channel; // -1: a handle number that is in no domain
        Counts after;
    };
    const Step steps[] = {
        {true, kCh0a, {1, 1, 0, 0}},   // group 5 made
        {true, kCh1b, {1, 2, 0, 0}},   // another card of group 5: the same group
        {true, kCh2a, {1, 2, 1, 1}},   // a card of no group
        {true, kCh2b, {1, 2, 1, 2}},   // its other channel: the same card entry
        {true, kCh2a, {1, 2, 1, 3}},   // the same handle again counts again
        {true, kSender, {1, 2, 2, 4}}, // another card (identity and serial of its own)
        {false, kCh2a, {1, 2, 2, 3}},  // removing it once leaves the other member
        {false, -1, {1, 2, 2, 3}},
        {false, kCh0a, {1, 1, 2, 3}},
        {false, kCh1b, {0, 0, 2, 3}},  // the group's last member takes the group with it
        {false, kCh2a, {0, 0, 2, 2}},
        {false, kCh2b, {0, 0, 1, 1}},
        {false, kSender, {0, 0, 0, 0}},
    };
    for (const Step &s : steps) {
        uint32_t handle = s.channel < 0 ? 63u : uint32_t(h[s.channel]);
        sxplat_debug_clear();
        if (s.add) {
            ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, int32_t(handle)));
        } else {
            ASSERT_EQ(canOK, sxifTimeDomainRemoveHandle(d, handle));
        }
        if (s.channel < 0) {
            EXPECT_TRUE(debugHas("sxifTimeDomainRemoveHandle: Handle not found 63\n"));
        }
        EXPECT_EQ(s.after, counts(d)) << (s.add ? "add " : "remove ") << s.channel;
    }
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}

// A card outside any group is known by identity and serial number together.
TEST_F(TimeDomainTest, CardsOutsideGroupsAreKeyedByIdentityAndSerial)
{
    h[kCh2a] = open(kCh2a);
    h[kSender] = open(kSender);
    TimeDomainHandle d = create();
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh2a]));

    // The same identity with another serial number is another card.
    ASSERT_EQ(0, carddrv_card_set_identity(kBase, 3, kIdentity[2]));
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kSender]));
    EXPECT_EQ((Counts{0, 0, 2, 2}), counts(d));
    ASSERT_EQ(canOK, sxifTimeDomainRemoveHandle(d, uint32_t(h[kSender])));

    // The same serial number with another identity too.
    ASSERT_EQ(0, carddrv_card_set_identity(kBase, 3, kIdentity[3]));
    ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 3, 116, kSerial[2]));
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kSender]));
    EXPECT_EQ((Counts{0, 0, 2, 2}), counts(d));
    ASSERT_EQ(canOK, sxifTimeDomainRemoveHandle(d, uint32_t(h[kSender])));

    // Both the same: one card.
    ASSERT_EQ(0, carddrv_card_set_identity(kBase, 3, kIdentity[2]));
    sxplat_debug_clear();
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kSender]));
    std::string log = debugText();
    EXPECT_EQ(fmt("sxifTimeDomainAddHandle: Found card c0ffee0000000002 with sn 20003\n"
                  "sxifTimeDomainAddHandle: Added nonsynced member %d to card c0ffee0000000002 with sn 20003\n",
                  h[kSender]),
              log.substr(log.find("sxifTimeDomainAddHandle: ")));
    EXPECT_EQ((Counts{0, 0, 1, 2}), counts(d));
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}

// The reset drops members whose handles were closed, and groups and cards left empty; the
// newest open member is the reference whose clock is reset.
TEST_F(TimeDomainTest, ResetPrunesClosedMembersAndResetsTheNewestOpenOne)
{
    h[kCh0a] = open(kCh0a);
    h[kCh0b] = open(kCh0b);
    h[kCh1a] = open(kCh1a);
    h[kCh2a] = open(kCh2a);
    h[kCh2b] = open(kCh2b);
    TimeDomainHandle d = create();
    for (int32_t c : {kCh0a, kCh0b, kCh1a, kCh2a, kCh2b})
        ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[c]));
    // Group 5 holds 1a (newest), 0b, 0a; the card holds 2b (newest), 2a. Close 1a and both of the card.
    const int32_t closed1a = h[kCh1a], closed2a = h[kCh2a], closed2b = h[kCh2b];
    for (int32_t c : {kCh1a, kCh2a, kCh2b})
        ASSERT_EQ(canOK, canifClose(h[c]));
    EXPECT_EQ((Counts{1, 3, 1, 2}), counts(d)); // closing takes nobody out

    carddrv_log_clear();
    sxplat_debug_clear();
    ASSERT_EQ(canOK, sxifTimeDomainResetTime(d));
    std::string log = debugText();
    EXPECT_EQ((Counts{1, 2, 0, 0}), counts(d));
    EXPECT_EQ(1u, controlRequestCount(RESET_CLOCK));
    EXPECT_EQ(1u, requestsOn(RESET_CLOCK, deviceOfChannel(kCh0b)));
    EXPECT_EQ(1u, requestsOn(GET_CLOCK_OFFSET, deviceOfChannel(kCh0b)));
    EXPECT_EQ(1u, requestsOn(SET_CLOCK_OFFSET, deviceOfChannel(kCh0a)));
    std::string expected = fmt("sxifTimeDomainResetTime: Entered\n"
                               "sxifTimeDomainResetTime: Found group 5\n"
                               "sxifTimeDomainResetTime: Found synced member %d\n"
                               "sxifTimeDomainResetTime: Deleted synced member %d\n"
                               "sxifTimeDomainResetTime: Reset synced member %d\n",
                               closed1a, closed1a, h[kCh0b]);
    expected += fmt("reset_clock() -> 1, 0\n"
                    "sxifTimeDomainResetTime: Found synced member %d\n"
                    "sxifTimeDomainResetTime: Copied clock to synced member %d\n"
                    "copy_clock_offset/get() -> 1, 8\n"
                    "copy_clock_offset/set() -> 1, 0\n",
                    h[kCh0a], h[kCh0a]);
    expected += fmt("sxifTimeDomainResetTime: Found card c0ffee0000000002 with sn 20003\n"
                    "sxifTimeDomainResetTime: Found nonsynced member %d\n"
                    "sxifTimeDomainResetTime: Deleted nonsynced member %d\n"
                    "sxifTimeDomainResetTime: Deleted nonsynced member %d\n"
                    "sxifTimeDomainResetTime: Deleted card c0ffee0000000002 with sn 20003\n",
                    closed2b, closed2b, closed2a);
    EXPECT_EQ(expected, log);

    // The domain goes on with what is left: a card made again, the group still there.
    h[kCh2a] = open(kCh2a);
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh2a]));
    ASSERT_EQ(canOK, sxifTimeDomainRemoveHandle(d, uint32_t(h[kCh0b])));
    EXPECT_EQ((Counts{1, 1, 1, 1}), counts(d));

    // A group whose members are all closed goes with them.
    ASSERT_EQ(canOK, canifClose(h[kCh0a]));
    sxplat_debug_clear();
    ASSERT_EQ(canOK, sxifTimeDomainResetTime(d));
    EXPECT_TRUE(debugHas("sxifTimeDomainResetTime: Deleted group 5\n"));
    EXPECT_EQ((Counts{0, 0, 1, 1}), counts(d));
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}

// A closed member behind the open reference is dropped where the walk finds it, and the walk
// goes on to the open members after it: each of them still takes the reference's clock.
TEST_F(TimeDomainTest, ResetDropsAClosedMemberBehindTheReferenceAndGoesOn)
{
    for (int32_t c : {kCh0a, kCh0b, kCh1a})
        h[c] = open(c);
    TimeDomainHandle d = create();
    for (int32_t c : {kCh0a, kCh0b, kCh1a})
        ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[c]));
    // Group 5 holds 1a (newest, the reference), 0b, 0a: close the one in the middle.
    const int32_t closed0b = h[kCh0b];
    ASSERT_EQ(canOK, canifClose(h[kCh0b]));

    carddrv_log_clear();
    sxplat_debug_clear();
    ASSERT_EQ(canOK, sxifTimeDomainResetTime(d));
    std::string log = debugText();
    EXPECT_EQ((Counts{1, 2, 0, 0}), counts(d));
    EXPECT_EQ(1u, requestsOn(RESET_CLOCK, deviceOfChannel(kCh1a)));
    EXPECT_EQ(1u, requestsOn(SET_CLOCK_OFFSET, deviceOfChannel(kCh0a)));
    EXPECT_EQ(0u, requestsOn(SET_CLOCK_OFFSET, deviceOfChannel(kCh0b)));
    std::string expected = fmt("sxifTimeDomainResetTime: Found synced member %d\n"
                               "sxifTimeDomainResetTime: Deleted synced member %d\n"
                               "sxifTimeDomainResetTime: Found synced member %d\n"
                               "sxifTimeDomainResetTime: Copied clock to synced member %d\n",
                               closed0b, closed0b, h[kCh0a], h[kCh0a]);
    EXPECT_NE(std::string::npos, log.find(expected)) << log;
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}

// A handle number closed and given to another channel counts as that channel's member.
TEST_F(TimeDomainTest, AReusedHandleNumberIsTheNewChannelsMember)
{
    h[kCh0a] = open(kCh0a);
    TimeDomainHandle d = create();
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh0a]));
    const int32_t number = h[kCh0a];
    ASSERT_EQ(canOK, canifClose(h[kCh0a]));
    h[kCh2a] = open(kCh2a);
    ASSERT_EQ(number, h[kCh2a]);
    carddrv_log_clear();
    ASSERT_EQ(canOK, sxifTimeDomainResetTime(d));
    EXPECT_EQ(1u, requestsOn(RESET_CLOCK, deviceOfChannel(kCh2a)));
    EXPECT_EQ((Counts{1, 1, 0, 0}), counts(d)); // still counted in group 5, where it was added
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}
