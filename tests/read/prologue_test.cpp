/* Every export of the read side refuses a library that is not started and a handle that is not
 * open, before it looks at anything else. */
#include "read_fixture.h"

namespace {

// Puts a table of read-side calls through the same two checks: a handle that is not open, and a
// library that is not started. An entry pairs a name for the failure message with a function that
// takes only the handle and fills in the other arguments itself. The tests walk the table and
// compare return values. The first uses bad handles and then the fixture's own handle after
// closing it; the second unloads the library before calling.
struct Export {
    const char *name;
    int32_t (*call)(int32_t handle);
};

// The table's lambdas must convert to plain function pointers and so cannot capture; their output
// space has to be global. Several outputs may share gWord because only the return value is looked
// at.
uint8_t gBuffer[64];
uint32_t gWord;
uint64_t gWide;

// The entries with a null pointer show the order of the checks: the bad handle must be reported,
// not the bad argument. Waiting calls get a timeout of 0, so one that slipped past the check would
// not hang the test.
const Export kExports[] = {
    {"canifRead", [](int32_t h) { return canifRead(h, &gWord, gBuffer, &gWord, &gWord, &gWord); }},
    {"canifReadWait", [](int32_t h) { return canifReadWait(h, &gWord, gBuffer, &gWord, &gWord, &gWord, 0); }},
    {"canifReadSync", [](int32_t h) { return canifReadSync(h, 0); }},
    {"canifReadSpecific", [](int32_t h) { return canifReadSpecific(h, 1, gBuffer, &gWord, &gWord, &gWord); }},
    {"canifReadSpecificSkip", [](int32_t h) { return canifReadSpecificSkip(h, 1, gBuffer, &gWord, &gWord, &gWord); }},
    {"canifReadSyncSpecific", [](int32_t h) { return canifReadSyncSpecific(h, 1, 0); }},
    {"canifWaitForEvent", [](int32_t h) { return canifWaitForEvent(h, 0); }},
    {"canifReadEvent", [](int32_t h) { return canifReadEvent(h, gBuffer); }},
    {"canifReadEvent, NULL buffer", [](int32_t h) { return canifReadEvent(h, nullptr); }},
    {"canifFlushReceiveQueue", [](int32_t h) { return canifFlushReceiveQueue(h); }},
    {"canifReadStatus", [](int32_t h) { return canifReadStatus(h, &gWord); }},
    {"canifReadErrorCounters", [](int32_t h) { return canifReadErrorCounters(h, &gWord, &gWord, &gWord); }},
    {"canifRequestChipStatus", [](int32_t h) { return canifRequestChipStatus(h); }},
    {"canifRequestBusStatistics", [](int32_t h) { return canifRequestBusStatistics(h); }},
    {"canifGetBusStatistics", [](int32_t h) { return canifGetBusStatistics(h, gBuffer, 28); }},
    {"canifGetBusStatistics, NULL buffer", [](int32_t h) { return canifGetBusStatistics(h, nullptr, 0); }},
    {"canifReadTimer", [](int32_t h) { return canifReadTimer(h); }},
    {"sxifReadTimer", [](int32_t h) { return sxifReadTimer(h, &gWord); }},
    {"sxifReadTimer, NULL time", [](int32_t h) { return sxifReadTimer(h, nullptr); }},
    {"sxifReadTimer64", [](int32_t h) { return sxifReadTimer64(h, &gWide); }},
    {"sxifReadTimer64, NULL time", [](int32_t h) { return sxifReadTimer64(h, nullptr); }},
};

TEST_F(ReadTest, HandlesThatAreNotOpenAreRefused)
{
    const int32_t closed = handle + 1;
    // The next slot must be free for the test to mean anything; handle + 1 is only assumed to be
    // unused until this line confirms it.
    ASSERT_FALSE(handleTable[closed].inUse);
    for (const Export &e : kExports) {
        SCOPED_TRACE(e.name);
        // -1 and INT32_MIN lie below the table and MAX_HANDLES is the first index past its end.
        // Only closed is within range, so it is refused for the state of its slot.
        for (int32_t bad : {-1, closed, MAX_HANDLES, INT32_MIN}) {
            EXPECT_EQ(canERR_INVALID_HANDLE, e.call(bad)) << bad;
        }
    }
    // The same number was accepted until this call, so the refusals below come from closing it.
    ASSERT_EQ(canOK, canifClose(handle));
    for (const Export &e : kExports) {
        EXPECT_EQ(canERR_INVALID_HANDLE, e.call(handle)) << e.name << " on a closed handle";
    }
}

TEST_F(ReadTest, NothingWorksBeforeTheLibraryStarts)
{
    canifUnloadLibrary();
    for (const Export &e : kExports) {
        // No handle is open after the unload either, so this result also shows that the library
        // check comes before the handle check.
        EXPECT_EQ(canERR_NOT_INITIALISED, e.call(0)) << e.name;
    }
}

} // namespace
