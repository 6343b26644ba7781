// How long domains live, and what a value that names no live domain gets: a defined error from
// every export, and nothing read or written through it.
#include "td_fixture.h"

#include "time_domain_list.h"

using namespace tdt;

namespace {

// What each export answers for a domain value, with the line it logs.
struct Refusals {
    int32_t del, add, remove, reset, data;
};

Refusals tryAll(TimeDomainHandle d, int32_t handle)
{
    TimeDomainData data;
    memset(&data, 0xEE, sizeof data);
    Refusals r;
    r.del = sxifTimeDomainDelete(d);
    r.add = sxifTimeDomainAddHandle(d, handle);
    r.remove = sxifTimeDomainRemoveHandle(d, uint32_t(handle));
    r.reset = sxifTimeDomainResetTime(d);
    r.data = sxifTimeDomainGetData(d, &data, int32_t(sizeof data));
    return r;
}

} // namespace

TEST_F(TimeDomainTest, ValuesNamingNoLiveDomainAreRefusedByEveryExport)
{
    h[kCh0a] = open(kCh0a);
    TimeDomainHandle live = create();
    ASSERT_EQ(canOK, sxifTimeDomainAddHandle(live, h[kCh0a]));
    TimeDomainHandle deleted = create();
    ASSERT_EQ(canOK, sxifTimeDomainDelete(deleted));

    // Garbage that would crash an export that followed it: a look-alike record in the host's
    // memory whose links point nowhere, and addresses that are no memory at all.
    TimeDomain lookAlike;
    memset(&lookAlike, 0xA5, sizeof lookAlike);
    struct Case {
        const char *what;
        TimeDomainHandle value;
    };
    const Case cases[] = {
        {"deleted", deleted},
        {"never made", reinterpret_cast<TimeDomainHandle>(uintptr_t(0x7777))},
        {"look-alike", &lookAlike},
        {"wild", reinterpret_cast<TimeDomainHandle>(uintptr_t(0xDEADBEE0))},
        {"all ones", reinterpret_cast<TimeDomainHandle>(~uintptr_t(0))},
    };
    for (const Case &c : cases) {
        sxplat_debug_clear();
        Refusals r = tryAll(c.value, h[kCh0a]);
        EXPECT_EQ(canERR_PARAM, r.del) << c.what;
        EXPECT_EQ(canERR_PARAM, r.add) << c.what;
        EXPECT_EQ(canERR_PARAM, r.remove) << c.what;
        EXPECT_EQ(canERR_PARAM, r.reset) << c.what;
        EXPECT_EQ(canERR_PARAM, r.data) << c.what;
        std::string log = debugText();
        for (const char *name : {"sxifTimeDomainDelete", "sxifTimeDomainAddHandle", "sxifTimeDomainRemoveHandle",
                                 "sxifTimeDomainResetTime", "sxifTimeDomainGetData"})
            EXPECT_EQ(1u, countOf(log, fmt("%s: No such domain %p\n", name, c.value))) << c.what << " " << name;
    }
    // A deleted domain's value is not given to a new domain.
    TimeDomainHandle again = create();
    EXPECT_NE(deleted, again);
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainDelete(deleted));
    // The live one was not touched by any of it.
    EXPECT_EQ((Counts{1, 1, 0, 0}), counts(live));
    EXPECT_EQ(canOK, sxifTimeDomainDelete(live));
    EXPECT_EQ(canOK, sxifTimeDomainDelete(again));
}

// A member's handle closed, a domain deleted with members in it, the library shut down with
// domains left: every element is freed (the sanitizer build's leak check sees the rest).
TEST_F(TimeDomainTest, DomainsLeftAtShutdownAreDeletedAndTheirValuesDie)
{
    for (int32_t c : {kCh0a, kCh1a, kCh2a})
        h[c] = open(c);
    TimeDomainHandle first = create();
    TimeDomainHandle second = create();
    for (int32_t c : {kCh0a, kCh1a, kCh2a}) {
        ASSERT_EQ(canOK, sxifTimeDomainAddHandle(first, h[c]));
        ASSERT_EQ(canOK, sxifTimeDomainAddHandle(second, h[c]));
    }
    ASSERT_EQ(canOK, canifClose(h[kCh1a]));

    sxplat_debug_clear();
    ASSERT_EQ(canOK, canifUnloadLibrary());
    std::string log = debugText();
    // Newest first; each deleted with everything in it.
    std::string expected = fmt("timeDomainDeleteAll: Deleting domain %p\n", second);
    size_t at = log.find(expected);
    ASSERT_NE(std::string::npos, at) << log;
    size_t firstAt = log.find(fmt("timeDomainDeleteAll: Deleting domain %p\n", first));
    ASSERT_NE(std::string::npos, firstAt) << log;
    EXPECT_LT(at, firstAt);
    EXPECT_EQ(2u, countOf(log, "sxifTimeDomainDelete: Deleted group 5\n"));
    EXPECT_EQ(4u, countOf(log, "sxifTimeDomainDelete: Deleted synced member "));
    EXPECT_EQ(2u, countOf(log, "sxifTimeDomainDelete: Deleted nonsynced member "));
    EXPECT_EQ(2u, countOf(log, "sxifTimeDomainDelete: Deleted card c0ffee0000000002 with sn 20003\n"));
    EXPECT_EQ(2u, countOf(log, "sxifTimeDomainDelete: Deleted domain\n"));
    EXPECT_NE(std::string::npos, log.find("timeDomainDeleteAll: All domains deleted\n", firstAt));

    // Shut down: the exports that need the library say so; the two that do not find no domain
    // (there is no list to look in) and touch nothing.
    TimeDomainData data;
    TimeDomainHandle out = nullptr;
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifTimeDomainCreate(&out));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifTimeDomainDelete(first));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifTimeDomainAddHandle(first, 0));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifTimeDomainResetTime(first));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainRemoveHandle(first, 0));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainGetData(first, &data, int32_t(sizeof data)));

    // Started again, the values from before name nothing, and new domains get new values.
    uint32_t count = 0;
    ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
    TimeDomainHandle fresh = create();
    EXPECT_NE(first, fresh);
    EXPECT_NE(second, fresh);
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainGetData(first, &data, int32_t(sizeof data)));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainDelete(second));
    EXPECT_EQ((Counts{0, 0, 0, 0}), counts(fresh));
    EXPECT_EQ(canOK, sxifTimeDomainDelete(fresh));
}

TEST_F(TimeDomainTest, DeletingADomainFreesItsMembersOnlyAndLogsEach)
{
    for (int32_t c : {kCh0a, kCh2a, kCh2b})
        h[c] = open(c);
    TimeDomainHandle keep = create();
    TimeDomainHandle d = create();
    for (int32_t c : {kCh0a, kCh2a, kCh2b}) {
        ASSERT_EQ(canOK, sxifTimeDomainAddHandle(keep, h[c]));
        ASSERT_EQ(canOK, sxifTimeDomainAddHandle(d, h[c]));
    }
    ASSERT_EQ(canOK, canifClose(h[kCh2a]));
    sxplat_debug_clear();
    ASSERT_EQ(canOK, sxifTimeDomainDelete(d));
    EXPECT_EQ(fmt("sxifTimeDomainDelete: Deleted synced member %d\n"
                  "sxifTimeDomainDelete: Deleted group 5\n"
                  "sxifTimeDomainDelete: Deleted nonsynced member %d\n"
                  "sxifTimeDomainDelete: Deleted nonsynced member %d\n"
                  "sxifTimeDomainDelete: Deleted card c0ffee0000000002 with sn 20003\n"
                  "sxifTimeDomainDelete: Deleted domain\n",
                  h[kCh0a], h[kCh2b], h[kCh2a]),
              debugText());
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainDelete(d));
    EXPECT_EQ((Counts{1, 1, 1, 2}), counts(keep));
    EXPECT_EQ(canOK, sxifTimeDomainDelete(keep));
}
