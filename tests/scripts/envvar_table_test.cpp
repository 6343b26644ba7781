/* The table of open environment variables through the exports: shared entries asked of the
 * device once, the limits of slots and entries, close and canifClose releasing what they hold,
 * the scan that stops at the first free entry, and the handle checks. */
#include "envvar_fixture.h"

namespace {

// Opens script variables by name through the exports and checks the outcome in two places: the
// shared envvarTable and the log of requests the device received. A variable handle carries the
// table index in its upper 32 bits and the channel handle in its lower 32. An open scans the
// entries from 0, joins a held entry with the same name hash, and otherwise asks the device and
// takes the first free entry. A close gives back one slot of the channel handle in that entry, and
// the entry is free once its count is 0. The fixture clears the log after setup, so counts start
// from zero.
TEST_F(EnvvarTest, TwoHandlesShareOneEntryAndOneRequest)
{
    uint32_t type1 = 0, size1 = 0, type2 = 0, size2 = 0;
    int64_t v1 = open(handle, "abc", &type1, &size1);
    ASSERT_GE(v1, 0);
    std::vector<CarddrvLogEntry> l = controlLog();
    ASSERT_EQ(1u, l.size());
    EXPECT_EQ(ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL, l[0].code);
    EXPECT_EQ(words({1, 0, 0x98500190u, 0x98500190u, 0, 0, 0, 0, 0, 24}, 44), Bytes(l[0].in, l[0].in + 44));
    int64_t v2 = open(second, "abc", &type2, &size2);
    ASSERT_GE(v2, 0);
    EXPECT_EQ(1u, controlRequestCount(0)); /* the second open asks nobody */
    EXPECT_EQ(indexOf(v1), indexOf(v2));
    // The cast cuts off the upper half, the table index, and leaves the channel handle that opened
    // the variable.
    EXPECT_EQ((uint32_t)handle, (uint32_t)v1);
    EXPECT_EQ((uint32_t)second, (uint32_t)v2);
    EXPECT_EQ(kTypeInt, type1);
    EXPECT_EQ(4u, size1);
    EXPECT_EQ(type1, type2);
    EXPECT_EQ(size1, size2);
    const EnvvarEntry &e = envvarTable[indexOf(v1)];
    EXPECT_EQ(2u, e.openCount);
    EXPECT_EQ(0x98500190u, e.nameHash);
    std::string text = debugText();
    // Slot 0 went to the first open, so the second open reports slot 1 of the same entry.
    EXPECT_NE(std::string::npos, text.find(fmt("Saving handle: %u, hnd idx: 1\n", indexOf(v1))));
    EXPECT_NE(std::string::npos,
              text.find(fmt("sxifScriptEnvvarOpen stat=0 idx=%u ret = 0x%016llx stat(64b)=0, type=1\n", indexOf(v1),
                            (unsigned long long)v1)));
    /* either handle reads and writes it */
    ASSERT_EQ(canOK, sxifScriptEnvvarSetInt(v2, -77));
    int32_t value = 0;
    ASSERT_EQ(canOK, sxifScriptEnvvarGetInt(v1, &value));
    EXPECT_EQ(-77, value);
    EXPECT_EQ(canOK, sxifScriptEnvvarClose(v1));
    EXPECT_EQ(canOK, sxifScriptEnvvarClose(v2));
    EXPECT_EQ(0u, envvarTable[indexOf(v1)].openCount);
    expectTableConsistent();
}

TEST_F(EnvvarTest, ThirtyTwoOpenersOfOneVariable)
{
    std::vector<int64_t> held;
    for (int i = 0; i < 32; i++) {
        // Even rounds use the first handle and odd ones the second, 16 slots each: the limit of 32
        // belongs to the entry, not to a channel handle.
        int64_t v = open(i % 2 ? second : handle, "Blob");
        ASSERT_GE(v, 0) << i;
        held.push_back(v);
    }
    EXPECT_EQ(1u, controlRequestCount(ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL));
    uint32_t index = indexOf(held[0]);
    EXPECT_EQ(32u, envvarTable[index].openCount);
    carddrv_log_clear();
    // A full entry that matches the name ends the open: no request goes out and no second entry is
    // taken for the variable, although the table has room.
    EXPECT_EQ(canERR_NO_FREE_HANDLE, open(handle, "Blob"));
    EXPECT_EQ(0u, controlRequestCount(0));
    EXPECT_EQ(32u, envvarTable[index].openCount);
    /* one close makes room for one more */
    ASSERT_EQ(canOK, sxifScriptEnvvarClose(held[5]));
    int64_t again = open(second, "Blob");
    ASSERT_GE(again, 0);
    EXPECT_EQ(index, indexOf(again));
    expectTableConsistent();
}

TEST_F(EnvvarTest, TwoHundredVariablesAndNoMore)
{
    // Creates 201 variables, one more than the table holds. "var200" exists on the card, so its
    // refusal below can only come from the full table.
    for (int i = 0; i <= 200; i++) {
        std::string name = "var" + std::to_string(i);
        ASSERT_EQ(0, carddrv_script_var_add(kBase, 0, 0, 1, name.c_str(), kTypeInt, 4, nullptr, 0));
    }
    // Loading the script after adding the variables keeps them, as the opens below show.
    loadedScript(1);
    for (int i = 0; i < 200; i++) {
        std::string name = "var" + std::to_string(i);
        int64_t v = open(handle, name.c_str());
        ASSERT_GE(v, 0) << name;
        // The table starts empty and nothing is closed in between, so "var0" takes entry 0 and
        // "var199" takes entry 199.
        EXPECT_EQ((uint32_t)i, indexOf(v));
    }
    carddrv_log_clear();
    EXPECT_EQ(canERR_NO_FREE_HANDLE, open(handle, "var200"));
    EXPECT_EQ(0u, controlRequestCount(0));
    /* a variable already open still gets another slot */
    int64_t v = open(second, "var199");
    ASSERT_GE(v, 0);
    EXPECT_EQ(199u, indexOf(v));
    expectTableConsistent();
}

TEST_F(EnvvarTest, CloseReleasesExactlyOneSlot)
{
    int64_t a1 = open(handle, "abc");
    // Both opens return the same value, since entry and channel handle are equal. The value names
    // no particular slot, so closing it twice releases the two slots one after the other.
    int64_t a2 = open(handle, "abc"); /* the same handle twice: two slots */
    int64_t b = open(second, "abc");
    ASSERT_GE(a1, 0);
    ASSERT_GE(a2, 0);
    ASSERT_GE(b, 0);
    uint32_t index = indexOf(a1);
    EXPECT_EQ(3u, envvarTable[index].openCount);
    carddrv_log_clear();
    ASSERT_EQ(canOK, sxifScriptEnvvarClose(a1));
    EXPECT_EQ(2u, envvarTable[index].openCount);
    ASSERT_EQ(canOK, sxifScriptEnvvarClose(a2));
    EXPECT_EQ(1u, envvarTable[index].openCount);
    /* the handle holds no more: the table stays as it is */
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarClose(a1));
    EXPECT_EQ(1u, envvarTable[index].openCount);
    EXPECT_TRUE(debugHas(fmt("sxifScriptEnvvarClose(): stat:0x%x\n", (unsigned)canERR_INVALID_HANDLE)));
    EXPECT_TRUE(debugHas("sxifScriptEnvvarClose(): stat:0x0\n"));
    ASSERT_EQ(canOK, sxifScriptEnvvarClose(b));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarClose(b)); /* the entry is free */
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarSetInt(b, 1));
    int32_t value = 0;
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarGetInt(b, &value));
    EXPECT_EQ(0u, controlRequestCount(0)); /* closing asks nothing of the device */
    // Entries run from 0 to 199, so 200 is the first index outside. 0xFFFFFFFF also sets the sign
    // bit, which makes the whole variable handle negative. Both must be refused before the index
    // is used on the table.
    const int64_t outside[] = {envvarHandleMake(200, handle), envvarHandleMake(0xFFFFFFFFu, handle)};
    for (int64_t v : outside) {
        EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarClose(v));
        EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarSetInt(v, 1));
        EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarGetData(v, &value, 0, 4));
    }
    expectTableConsistent();
}

TEST_F(EnvvarTest, CanifCloseDropsTheHandleFromEveryEntry)
{
    // The five opens land in entries 0, 1, 2, 3 and again 0, so a close that released one slot per
    // entry would leave "abc" held.
    const char *names[] = {"abc", "Speed", "Blob", "Big", "abc"};
    std::vector<int64_t> mine;
    for (const char *n : names) {
        mine.push_back(open(second, n));
        ASSERT_GE(mine.back(), 0);
    }
    int64_t shared = open(handle, "Blob");
    ASSERT_GE(shared, 0);
    carddrv_log_clear();
    ASSERT_EQ(canOK, canifClose(second));
    // Keeps TearDown from closing the handle a second time.
    second = -1;
    /* every slot it held: "abc", opened twice, is free too */
    EXPECT_EQ(0u, envvarTable[indexOf(mine[0])].openCount);
    EXPECT_EQ(0u, envvarTable[indexOf(mine[1])].openCount);
    EXPECT_EQ(1u, envvarTable[indexOf(mine[2])].openCount);
    // The remaining handle stays in slot 1 after slot 0 is freed. Slots are not moved up, so a
    // held slot can follow a free one, and openCount does not tell which slots are in use.
    EXPECT_EQ(handle, envvarTable[indexOf(mine[2])].handleSlots[1]);
    EXPECT_EQ(0u, envvarTable[indexOf(mine[3])].openCount);
    EXPECT_EQ(0u, controlRequestCount(ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL));
    expectTableConsistent();
    /* the freed entry of "abc" is the first free one: the next new variable takes it */
    int64_t v = open(handle, "Big");
    ASSERT_GE(v, 0);
    EXPECT_EQ(indexOf(mine[0]), indexOf(v));
    EXPECT_EQ(1u, controlRequestCount(ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL));
}

TEST_F(EnvvarTest, ScanStopsAtTheFirstFreeEntry)
{
    int64_t e0 = open(handle, "abc");
    int64_t e1 = open(handle, "Speed");
    ASSERT_EQ(0u, indexOf(e0));
    ASSERT_EQ(1u, indexOf(e1));
    // Leaves a gap in the table: entry 0 is free while entry 1 is still held.
    ASSERT_EQ(canOK, sxifScriptEnvvarClose(e0));
    carddrv_log_clear();
    /* "Speed" lies behind the free entry 0: asked again, and held in entry 0 as well */
    int64_t again = open(second, "Speed");
    ASSERT_GE(again, 0);
    EXPECT_EQ(0u, indexOf(again));
    EXPECT_EQ(1u, controlRequestCount(ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL));
    // A name hash can therefore stand in two held entries at once, and code that works on the
    // table must not take it as unique.
    EXPECT_EQ(envvarTable[0].nameHash, envvarTable[1].nameHash);
    /* both stay valid, each with its own handles */
    ASSERT_EQ(canOK, sxifScriptEnvvarSetFloat(e1, 2.5f));
    float f = 0;
    ASSERT_EQ(canOK, sxifScriptEnvvarGetFloat(again, &f));
    EXPECT_EQ(2.5f, f);
    // Entry 0 is held by the second handle alone, and the first handle's slot is in entry 1, so
    // only the close naming entry 1 succeeds.
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarClose(envvarHandleMake(0, handle)));
    EXPECT_EQ(canOK, sxifScriptEnvvarClose(envvarHandleMake(1, handle)));
}

TEST_F(EnvvarTest, ShutdownAndStartEmptyTheTable)
{
    ASSERT_GE(open(handle, "abc"), 0);
    // Unloading with a variable still open must release its entry, or the next start would find a
    // slot held by a handle that is gone.
    canifUnloadLibrary();
    EXPECT_EQ(0u, envvarTable[0].openCount);
    handle = -1;
    second = -1;
    startLibrary();
    for (const EnvvarEntry &e : envvarTable) {
        EXPECT_EQ(0u, e.openCount);
        // The slots are checked as well as the count, because a later open looks for a free slot
        // and a stale one would break the match between the two.
        for (int32_t s : e.handleSlots) {
            EXPECT_EQ(ENVVAR_SLOT_FREE, s);
        }
    }
}

TEST_F(EnvvarTest, HandleChecks)
{
    uint32_t t = 0, s = 0;
    int32_t i = 0;
    float f = 0;
    char buf[4];
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarOpen(-1, "abc", &t, &s));
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarOpen(64, "abc", &t, &s));
    int64_t v = open(handle, "abc");
    ASSERT_GE(v, 0);
    /* a variable handle whose channel half is not an open handle */
    int64_t bad = envvarHandleMake(indexOf(v), 63);
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarClose(bad));
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarSetInt(bad, 1));
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarGetFloat(bad, &f));
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarSetData(bad, buf, 0, 4));
    canifUnloadLibrary();
    handle = -1;
    second = -1;
    // The library state is checked ahead of the handles: v no longer belongs to an open channel,
    // yet the result is canERR_NOT_INITIALISED and not canERR_INVALID_HANDLE.
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifScriptEnvvarOpen(0, "abc", &t, &s));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifScriptEnvvarClose(v));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifScriptEnvvarSetInt(v, 1));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifScriptEnvvarGetInt(v, &i));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifScriptEnvvarSetFloat(v, 1));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifScriptEnvvarGetFloat(v, &f));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifScriptEnvvarSetData(v, buf, 0, 4));
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifScriptEnvvarGetData(v, buf, 0, 4));
    // This export gives the same answer even with the library unloaded, so its result says nothing
    // about the library's state or the handle.
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, sxifScriptGetMaxEnvvarSize(v));
}

} // namespace
