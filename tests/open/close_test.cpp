/* canifClose and shutdown: everything an open took is given back, the notification thread
 * included. */
#include <atomic>
#include <future>

#include "driver_event.h"
#include "envvar_table.h"
#include "handle_guard.h"
#include "open_fixture.h"

namespace {

// Opens handles through the library, gives them up with canifClose or canifUnloadLibrary, and
// checks that threads, devices and table entries return to what they were before. The tests look
// straight into handleTable and envvarTable, because a close that returns 0 could still leave
// something behind there. Where a state is awkward to reach through calls, such as a transmission
// in flight or a variable held by several handles, the test writes it into the table first and
// then closes. The debug text and the driver log show what the closing did on its way, so they are
// cleared just before the close under test.
class ThreadedClose : public OpenTest {};

void SXAPI ignoreNotification(uint32_t, uintptr_t, uint32_t) {}

/* Opens a mix of handles, with notifications set on some. */
std::vector<int32_t> openSeveral(HWND window)
{
    // The exclusive handle is alone on channel 1, while the two on channel 0 are shared, so no
    // open stands in another's way.
    std::vector<int32_t> handles = {
        canifOpenInternal(0, 1, 0, 0),
        canifOpenInternal(1, 2, 0, canOPEN_EXCLUSIVE | canOPEN_FD),
        canifOpenInternal(0, 3, 0, canOPEN_FD_NON_ISO | canOPEN_LARGE_DLC),
    };
    for (int32_t h : handles) {
        EXPECT_GE(h, 0);
    }
    // The first handle tells a window, the third a callback and the second nobody, so the closes
    // meet all three settings.
    EXPECT_EQ(0, canifSetNotify(handles[0], window, canNOTIFY_ALL));
    EXPECT_EQ(0, sxifSetNotifyCallback(handles[2], ignoreNotification, 7, canNOTIFY_ALL));
    return handles;
}

bool isFreeRecord(const HandleRecord &rec)
{
    HandleRecord free;
    // memcmp also compares padding bytes, so the model record is zeroed as a whole before its one
    // non-zero field is set. A field added to HandleRecord is covered without a change here, as
    // long as its free value is zero.
    memset(&free, 0, sizeof free);
    free.fileHandle = INVALID_HANDLE_VALUE;
    return memcmp(&free, &rec, sizeof rec) == 0;
}

TEST_F(ThreadedClose, CloseGivesBackEverything)
{
    HWND window = sxplat_window_create();
    std::vector<int32_t> handles = openSeveral(window);
    // Each open starts a thread, also the one for which no notification was set: three handles,
    // three threads.
    EXPECT_EQ(threadsAtStart + 3, sxplat_live_threads());
    EXPECT_EQ(3u, carddrv_open_devices());
    sxplat_debug_clear();
    for (int32_t h : handles) {
        EXPECT_EQ(0, canifClose(h));
        EXPECT_TRUE(isFreeRecord(handleTable[h])) << h;
    }
    expectNothingLeft();
    std::string log = debugText();
    size_t exits = 0;
    // Each search starts one past the previous match, so every exit line is counted once.
    for (size_t at = log.find("signalThread exiting"); at != std::string::npos;
         at = log.find("signalThread exiting", at + 1)) {
        exits++;
    }
    EXPECT_EQ(3u, exits);
    /* The thread ended without telling the host of anything. */
    EXPECT_EQ(std::string::npos, log.find("WNotif:"));
    // The first handle asked for all events in this window, so a message posted during its close
    // would still be queued here.
    EXPECT_EQ(0u, sxplat_pending_messages());
    sxplat_window_destroy(window);
}

TEST_F(ThreadedClose, ShutdownStopsEveryThreadAndGivesBackEverything)
{
    HWND window = sxplat_window_create();
    std::vector<int32_t> handles = openSeveral(window);
    // No handle is closed first; the unload alone has to end the three threads and free what they
    // used.
    EXPECT_EQ(0, canifUnloadLibrary());
    expectNothingLeft();
    for (int32_t h : handles) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, handleTable[h].thread);
        EXPECT_EQ(nullptr, handleTable[h].rasomBuffer);
    }
    /* After a new start-up the handles are gone and can be opened again. */
    start();
    // The old number is refused although it was valid before the unload. The exclusive open below
    // would also fail if the earlier exclusive claim on channel 1 had survived.
    EXPECT_EQ(canERR_INVALID_HANDLE, canifClose(handles[0]));
    EXPECT_EQ(0, canifOpenInternal(1, 0, 0, canOPEN_EXCLUSIVE));
    sxplat_window_destroy(window);
}

TEST_F(ThreadedClose, TheHandleNumberIsUsedAgain)
{
    int32_t first = canifOpenInternal(0, 0, 0, 0);
    int32_t second = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, first);
    ASSERT_EQ(1, second);
    EXPECT_EQ(0, canifClose(first));
    // Number 1 is still in use, so the open takes the freed 0, though it is for another channel
    // than the handle that had 0 before.
    EXPECT_EQ(0, canifOpenInternal(1, 0, 0, 0));
}

TEST_F(ThreadedClose, BadHandlesAreRefused)
{
    int32_t handle = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    EXPECT_EQ(0, canifClose(handle));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifClose(handle));
    // None of these numbers belongs to an open handle: only 0 was ever given out.
    for (int32_t bad : {-1, 1, 63, 64, 1000}) {
        EXPECT_EQ(canERR_INVALID_HANDLE, canifClose(bad)) << bad;
    }
    canifUnloadLibrary();
    // The same closed handle gave canERR_INVALID_HANDLE before the unload, so the check for an
    // initialised library comes ahead of the handle check.
    EXPECT_EQ(canERR_NOT_INITIALISED, canifClose(0));
}

TEST_F(ThreadedClose, ClosingARemovedDeviceGivesBackEverything)
{
    int32_t handle = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    ASSERT_EQ(0, carddrv_card_remove(kBase, 0));
    /* The notification thread ends by itself on the removal. */
    sxtestWaitUntil([&] { return sxplat_live_threads() == threadsAtStart; });
    // The result of the wait is not looked at; this line is what fails when the thread is still
    // running.
    EXPECT_EQ(threadsAtStart, sxplat_live_threads());
    EXPECT_EQ(0, canifClose(handle));
    expectNothingLeft();
}

TEST_F(ThreadedClose, TheHandleLeavesTheEnvironmentVariablesItHeld)
{
    int32_t handle = canifOpenInternal(0, 0, 0, 0);
    int32_t other = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    ASSERT_EQ(1, other);
    const int32_t F = ENVVAR_SLOT_FREE;
    // Each row gives an entry's slots before and after the close of `handle`. With handle 0 and
    // other 1, entry 2 goes from 0, 1, 0 with count 3 to free, 1, free with count 1: both of the
    // handle's slots are freed and the other one keeps its place.
    const struct {
        uint32_t entry;
        std::vector<int32_t> before; /* the first slots; the rest are free */
        std::vector<int32_t> after;
    } cases[] = {
        {0, {handle}, {F}},                                   /* the entry is free again */
        {1, {other, handle}, {other, F}},
        {2, {handle, other, handle}, {F, other, F}},          /* opened twice: no close could free the other */
        {3, {other}, {other}},
        {ENVVAR_TABLE_SIZE - 1, {F, F, handle}, {F, F, F}},
    };
    for (const auto &c : cases) {
        EnvvarEntry &e = envvarTable[c.entry];
        for (size_t i = 0; i < c.before.size(); i++) {
            e.handleSlots[i] = c.before[i];
            // The count is built by adding one for each taken slot, so it relies on the entry
            // starting at zero.
            e.openCount += c.before[i] != F;
        }
        e.nameHash = 0x1000 + c.entry;
        e.type = 1;
    }
    EXPECT_EQ(0, canifClose(handle));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        const EnvvarEntry &e = envvarTable[c.entry];
        uint32_t held = 0;
        // Every slot is walked, beyond the listed ones too, so a close that wrote past the used
        // slots would show.
        for (uint32_t i = 0; i < ENVVAR_HANDLE_SLOTS; i++) {
            int32_t want = i < c.after.size() ? c.after[i] : F;
            EXPECT_EQ(want, e.handleSlots[i]) << "slot " << i;
            held += want != F;
        }
        EXPECT_EQ(held, e.openCount);
    }
    EXPECT_EQ(0, canifClose(other));
}

/* A callback that stays until told, so that a close of its handle waits for it. */
std::atomic<bool> callbackEntered{false}, callbackMayLeave{false};
void SXAPI stayInCallback(uint32_t, uintptr_t, uint32_t)
{
    callbackEntered = true;
    sxtestWaitUntil([] { return callbackMayLeave.load(); });
}

/* An unload marks every record ending, free ones too, before it waits for the calls let in: an
 * open let in before it must find a record that a close frees meanwhile refused, or the unload,
 * which has passed that record, frees the new handle under its calls. */
TEST_F(ThreadedClose, AnUnloadsMarkOutlastsACloseThatEndsAfterIt)
{
    int32_t handle = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    HandleRecord *rec = &handleTable[handle];
    callbackEntered = false;
    callbackMayLeave = false;
    ASSERT_EQ(0, sxifSetNotifyCallback(handle, stayInCallback, 0, canNOTIFY_RX));
    ASSERT_EQ(1, carddrv_device_signal("sxpcie0a.init", CARDDRV_EVENT_EXT_RX));
    ASSERT_TRUE(sxtestWaitUntil([] { return callbackEntered.load(); }));
    // The close waits for the callback's thread before it frees the record.
    auto close = std::async(std::launch::async, [&] { return canifClose(handle); });
    ASSERT_TRUE(sxtestWaitUntil([&] { return handleEnding(rec) == HANDLE_ENDING_CLOSE; }));
    // Meanwhile an unload on another thread reaches the record.
    handleEndCalls(rec);
    callbackMayLeave = true;
    ASSERT_EQ(canOK, close.get());
    EXPECT_EQ(HANDLE_ENDING_UNLOAD, handleEnding(rec));
    // The open stands for one let in before the unload closed the gate.
    EXPECT_EQ(canERR_NOT_INITIALISED, canifOpenInternal(0, 0, 0, 0));
    EXPECT_EQ(canERR_NOT_INITIALISED, canifBusOn(handle));
}

/* Records read from the handle's device, as the driver logged them. */
size_t readsOf(const char *device)
{
    // The log holds the reads of all devices, so each entry found is compared by name. The
    // position is signed because a negative one means that nothing more was found.
    size_t reads = 0;
    for (long at = carddrv_log_find(CARDDRV_OP_READ, 0, 0); at >= 0;
         at = carddrv_log_find(CARDDRV_OP_READ, 0, (size_t)at + 1)) {
        CarddrvLogEntry e;
        carddrv_log_get((size_t)at, &e);
        reads += strcmp(e.device, device) == 0 ? 1 : 0;
    }
    return reads;
}

DriverEvent txAcknowledgement()
{
    DriverEvent ack;
    memset(&ack, 0, sizeof ack);
    ack.head.tag = DEV_TAG_MESSAGE;
    ack.id = 0x123;
    ack.flags = DRVF_TX_ACK;
    return ack;
}

TEST_F(ThreadedClose, AnOnBusHandleWaitsForItsPendingTransmissions)
{
    // The test finds reads and closes in the driver log, so these kinds of entry are switched on
    // before the first open.
    carddrv_log_set_mask(CARDDRV_LOG_OPEN | CARDDRV_LOG_CONTROL | CARDDRV_LOG_IO);

    /* Off bus: nothing is waited for, nothing read. */
    int32_t handle = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    // The counter claims a pending frame here as well; only the state differs from the second
    // half, so the state alone decides that this close does not wait.
    handleTable[handle].txCounter = 1;
    carddrv_log_clear();
    EXPECT_EQ(0, canifClose(handle));
    EXPECT_EQ(0u, readsOf("sxpcie0a.init"));

    /* On bus with a frame in flight: the close reads the acknowledgement before it goes. */
    handle = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    handleTable[handle].state = 1;
    handleTable[handle].txCounter = 1;
    DriverEvent ack = txAcknowledgement();
    // The acknowledgement is queued before the close begins, so the close finds it on reading and
    // the counter can fall to zero.
    ASSERT_EQ(1, carddrv_device_inject("sxpcie0a.init", &ack, 1));
    carddrv_log_clear();
    sxplat_debug_clear();
    EXPECT_EQ(0, canifClose(handle));
    EXPECT_GE(readsOf("sxpcie0a.init"), 1u);
    long closedAt = carddrv_log_find(CARDDRV_OP_CLOSE, 0, 0);
    long readAt = carddrv_log_find(CARDDRV_OP_READ, 0, 0);
    // A search without a match gives a negative position, which would also be below closedAt; the
    // count of reads above rules that out.
    EXPECT_LT(readAt, closedAt);
    EXPECT_EQ(std::string::npos, debugText().find("h->txCounter")) << "the wait ended with the acknowledgement";
    expectNothingLeft();
}

TEST_F(ThreadedClose, AnOnBusCloseGivesUpWaitingAfterASecond)
{
    int32_t handle = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    handleTable[handle].state = 1;
    // No acknowledgement is injected, so the counter stays at 1 until the wait runs out. The close
    // still succeeds, and logs the count it gave up on.
    handleTable[handle].txCounter = 1;
    EXPECT_EQ(0, canifClose(handle));
    EXPECT_NE(std::string::npos, debugText().find("h->txCounter = 1\n"));
    expectNothingLeft();
}

} // namespace
