// Every export's refusals, in the order the checks run, and its trace lines.
#include "td_fixture.h"

#include "rxtx/alloc_probe.h"
#include "time_domain_list.h"

using namespace tdt;

// Drives the time domain exports down their failure paths and compares return codes, member counts
// and the exact debug text. Each test gets its handles and domains from the fixture's open() and
// create(), and reads a domain back through counts(), which logs lines of its own. Where text is
// compared whole, the debug log is therefore cleared just before the call in question. Failures
// come from allocations refused by size and from driver rules on single requests.
TEST_F(TimeDomainTest, RefusalsBeforeTheLibraryRuns)
{
    // SetUp has already started the library by enumerating the hardware, so it has to be unloaded
    // again here.
    canifUnloadLibrary();
    TimeDomainHandle out = nullptr;
    TimeDomainData data;
    TimeDomainHandle some = reinterpret_cast<TimeDomainHandle>(uintptr_t(1));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifTimeDomainCreate(&out));
    // A null out pointer is a bad argument too, yet the library's state is reported: that check
    // comes first. The next test makes the same call with the library running and gets
    // canERR_PARAM.
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifTimeDomainCreate(nullptr));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifTimeDomainDelete(nullptr));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifTimeDomainAddHandle(nullptr, 64));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifTimeDomainResetTime(nullptr));
    // Removing and reading do not ask whether the library runs. They fail because the value names
    // no live domain, even with a good record and size.
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainRemoveHandle(nullptr, 0));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainRemoveHandle(some, 0));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainGetData(some, &data, int32_t(sizeof data)));
    EXPECT_EQ(nullptr, out);
}

TEST_F(TimeDomainTest, RefusalsOfArgumentsAndHandles)
{
    h[kCh0a] = open(kCh0a);
    h[kCh0b] = open(kCh0b);
    // The number stays free only until the next open, which may hand it out again, so no channel
    // may be opened before the loop below has used it.
    const int32_t closed = h[kCh0b];
    ASSERT_EQ(canOK, canifClose(h[kCh0b]));
    TimeDomainHandle d = create();
    TimeDomainHandle bogus = reinterpret_cast<TimeDomainHandle>(uintptr_t(0xBAD0));
    TimeDomainData data;

    EXPECT_EQ(canERR_PARAM, sxifTimeDomainCreate(nullptr));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainDelete(nullptr));
    // The channel handle is looked at before the domain.
    for (int32_t handle : {-1, 64, 1000, closed}) {
        EXPECT_EQ(canERR_INVALID_HANDLE, sxifTimeDomainAddHandle(nullptr, handle)) << handle;
        EXPECT_EQ(canERR_INVALID_HANDLE, sxifTimeDomainAddHandle(bogus, handle)) << handle;
        EXPECT_EQ(canERR_INVALID_HANDLE, sxifTimeDomainAddHandle(d, handle)) << handle;
    }
    // With an open channel handle the same null domain gets past the handle check and is refused
    // itself.
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainAddHandle(nullptr, h[kCh0a]));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainRemoveHandle(nullptr, uint32_t(h[kCh0a])));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainResetTime(nullptr));
    // Any handle number may be removed: one in no domain is only logged.
    for (uint32_t handle : {0u, 64u, 0xFFFFFFFFu})
        EXPECT_EQ(canOK, sxifTimeDomainRemoveHandle(d, handle)) << handle;

    // GetData: the record must be there and exactly 16 bytes; the line comes before the checks.
    struct DataCase {
        TimeDomainHandle domain;
        TimeDomainData *record;
        int32_t size;
    };
    // Each case breaks one condition and keeps the others good. Sizes 15 and 17 sit on either side
    // of 16, so a check for "at least 16" would fail here, and -16 would pass as a huge number if
    // it were taken as unsigned.
    const DataCase refused[] = {{nullptr, &data, 16}, {d, nullptr, 16}, {d, &data, 15},
                                {d, &data, 17},       {d, &data, 0},    {d, &data, -16}};
    for (const DataCase &c : refused) {
        memset(&data, 0xEE, sizeof data);
        sxplat_debug_clear();
        EXPECT_EQ(canERR_PARAM, sxifTimeDomainGetData(c.domain, c.record, c.size)) << c.size;
        EXPECT_EQ("sxifTimeDomainGetData: Entered\n", debugText()) << c.size;
        EXPECT_EQ(0xEEu, reinterpret_cast<uint8_t *>(&data)[0]) << "the record is left as it was";
    }
    sxplat_debug_clear();
    // counts() fills its record with 0xEE first, so these zeros were written by the export. They
    // also show that removing unknown handles took nothing below zero.
    EXPECT_EQ((Counts{0, 0, 0, 0}), counts(d));
    EXPECT_EQ("sxifTimeDomainGetData: Entered\n", debugText());
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}

TEST_F(TimeDomainTest, TraceLinesOfMakingCountingAndRemoving)
{
    h[kCh0a] = open(kCh0a);
    h[kCh2a] = open(kCh2a);
    sxplat_debug_clear();
    TimeDomainHandle d = create();
    EXPECT_EQ("sxifTimeDomainCreate: Created\n", debugText());
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh0a]));
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh2a]));
    // Adding the same handle again makes a second member, hence two nonsynced members under one
    // card in the counts below.
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh2a]));

    sxplat_debug_clear();
    EXPECT_EQ((Counts{1, 1, 1, 2}), counts(d));
    EXPECT_EQ("sxifTimeDomainGetData: Entered\n"
              "sxifTimeDomainGetData: Found group 5\n"
              "sxifTimeDomainGetData: Found synced member\n"
              "sxifTimeDomainGetData: Found card c0ffee0000000002 with sn 20003\n"
              "sxifTimeDomainGetData: Found nonsynced member\n"
              "sxifTimeDomainGetData: Found nonsynced member\n",
              debugText());

    sxplat_debug_clear();
    // Each call takes out one member. The first leaves the card with one, the second empties it
    // and so deletes the card as well, and the third does the same to group 5.
    ASSERT_EQ(canOK, sxifTimeDomainRemoveHandle(d, uint32_t(h[kCh2a])));
    ASSERT_EQ(canOK, sxifTimeDomainRemoveHandle(d, uint32_t(h[kCh2a])));
    ASSERT_EQ(canOK, sxifTimeDomainRemoveHandle(d, uint32_t(h[kCh0a])));
    EXPECT_EQ(fmt("sxifTimeDomainRemoveHandle: Deleted nonsynced member %d\n"
                  "sxifTimeDomainRemoveHandle: Deleted nonsynced member %d\n"
                  "sxifTimeDomainRemoveHandle: Deleted card c0ffee0000000002 with sn 20003\n"
                  "sxifTimeDomainRemoveHandle: Deleted synced member %d\n"
                  "sxifTimeDomainRemoveHandle: Deleted group 5\n",
                  h[kCh2a], h[kCh2a], h[kCh0a]),
              debugText());
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}

// Every allocation that fails gives canERR_NO_MEMORY and leaves the domain as it was.
TEST_F(TimeDomainTest, AllocationFailuresLeaveEverythingAsItWas)
{
    h[kCh0a] = open(kCh0a);
    h[kCh1a] = open(kCh1a);
    h[kCh2a] = open(kCh2a);
    // A value other than null, so that a failed create that cleared the pointer would be noticed
    // too.
    TimeDomainHandle out = reinterpret_cast<TimeDomainHandle>(uintptr_t(0x5555));
    allocProbeFailNext(1, sizeof(TimeDomain));
    EXPECT_EQ(canERR_NO_MEMORY, sxifTimeDomainCreate(&out));
    EXPECT_EQ(reinterpret_cast<TimeDomainHandle>(uintptr_t(0x5555)), out);

    TimeDomainHandle d = create();
    struct Case {
        const char *what;
        size_t size;
        int32_t channel;
    };
    // The domain is empty before each case, so every add needs a member and a new group or card.
    // An empty group left behind by a failed add would show as {1, 0, 0, 0}.
    const Case cases[] = {
        {"member", sizeof(TimeDomainMember), kCh0a},
        {"new group", sizeof(TimeDomainGroup), kCh0a},
        {"new card", sizeof(TimeDomainCard), kCh2a},
    };
    for (const Case &c : cases) {
        allocProbeFailNext(1, c.size);
        carddrv_log_clear();
        EXPECT_EQ(canERR_NO_MEMORY, sxifTimeDomainAddHandle(d, h[c.channel])) << c.what;
        // Disarmed before going on, so that a failure not used up cannot hit a later allocation.
        allocProbeFailNext(0);
        EXPECT_EQ((Counts{0, 0, 0, 0}), counts(d)) << c.what;
    }
    // An existing group needs only the member.
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh0a]));
    // Slot 1 is in group 5 like slot 0, so this add finds the group already made.
    allocProbeFailNext(1, sizeof(TimeDomainMember));
    EXPECT_EQ(canERR_NO_MEMORY, sxifTimeDomainAddHandle(d, h[kCh1a]));
    allocProbeFailNext(0);
    EXPECT_EQ((Counts{1, 1, 0, 0}), counts(d));
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}

// A card information request that fails is canERR_INTERNAL_ERROR, both requests having been made;
// one the card answers with any status words or cuts short is taken as it came.
TEST_F(TimeDomainTest, CardInformationFailuresAndOddAnswers)
{
    h[kCh0a] = open(kCh0a);
    TimeDomainHandle d = create();
    const std::string dev = deviceOfChannel(kCh0a);
    for (uint32_t code : {GET_CARD_INFO, GET_CARD_INFO_2}) {
        // The result must not hang on the error code: a request that fails with code 0 is still a
        // failure.
        for (uint32_t error : {uint32_t(ERROR_GEN_FAILURE), 0u}) {
            int rule = carddrv_fail_control(dev.c_str(), code, 1, error);
            ASSERT_GE(rule, 0);
            carddrv_log_clear();
            EXPECT_EQ(canERR_INTERNAL_ERROR, sxifTimeDomainAddHandle(d, h[kCh0a])) << std::hex << code;
            EXPECT_EQ(1u, carddrv_rule_hits(rule));
            // The log was cleared just before the add, so these counts are its own: a failed first
            // request does not stop the second.
            EXPECT_EQ(1u, requestsOn(GET_CARD_INFO, dev));
            EXPECT_EQ(1u, requestsOn(GET_CARD_INFO_2, dev));
            carddrv_rule_remove(rule);
            EXPECT_EQ((Counts{0, 0, 0, 0}), counts(d));
        }
    }

    // The sync group id patched to another value: another group.
    CarddrvRule patch;
    carddrv_rule_init(&patch);
    patch.op = CARDDRV_OP_CONTROL;
    patch.code = GET_CARD_INFO_2;
    patch.patchOffset = CARDDRV_CARD_INFO2_SYNC_GROUP;
    patch.patchValue = 0x77;
    int rule = carddrv_rule_add(&patch);
    ASSERT_GE(rule, 0);
    sxplat_debug_clear();
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh0a]));
    // The group is printed in hex, so 0x77 reads 77. The card was set up in group 5, so the id is
    // taken from the reply to this add.
    EXPECT_TRUE(debugHas(fmt("sxifTimeDomainAddHandle: Added synced member %d to new group 77\n", h[kCh0a])));
    // Left in place, the patch would still apply to the requests of the next add.
    carddrv_rule_remove(rule);

    // Cut before the sync words: the record's zeroed rest says no group, and the identity's
    // first four bytes are what came.
    CarddrvRule cut;
    carddrv_rule_init(&cut);
    cut.op = CARDDRV_OP_CONTROL;
    cut.code = GET_CARD_INFO_2;
    cut.replyLimit = 4;
    rule = carddrv_rule_add(&cut);
    ASSERT_GE(rule, 0);
    sxplat_debug_clear();
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[kCh0a]));
    // The identity 0xA000000000000010 keeps only its low four bytes, 0x00000010, and prints as 10.
    // The serial number is whole, so it does not depend on the bytes cut off.
    EXPECT_TRUE(debugHas(fmt("sxifTimeDomainAddHandle: Added nonsynced member %d to new card 10 with sn 20001\n",
                             h[kCh0a])));
    carddrv_rule_remove(rule);
    // One handle is now in the domain twice: synced in group 77 and nonsynced under card 10.
    EXPECT_EQ((Counts{1, 1, 1, 1}), counts(d));
    EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
}
