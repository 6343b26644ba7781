#include <stdlib.h>

#include "driver_fixture.h"
#include "envvar_table.h"
#include "device_text.h"
#include "handle_guard.h"

namespace {

class LifecycleTest : public DriverTest {};

/* The prologue of a handle-taking export, with the hold given back at once. */
int32_t prologue(int32_t handle, HandleRecord **rec = nullptr)
{
    HandleRecord *held = nullptr;
    int32_t r = handleEnter(handle, &held);
    if (r == canOK) {
        handleLeave(held);
        if (rec != nullptr) {
            *rec = held;
        }
    }
    return r;
}

TEST_F(LifecycleTest, SecondInitDriverWarnsAndChangesNothing)
{
    ASSERT_EQ(0, InitDriver());
    handleTable[7].inUse = 1; /* would be cleared by a real second start-up */
    sxplat_debug_clear();
    // The second call is refused with an error, yet the first initialisation stays in force.
    EXPECT_EQ(canERR_INTERNAL_ERROR, InitDriver());
    EXPECT_EQ("WARNING: sxlinkw2.dll has already been initialized\n", debugText());
    EXPECT_EQ(1u, handleTable[7].inUse);
    EXPECT_EQ(2u, channelList.count);
    handleTable[7].inUse = 0;
}

TEST_F(LifecycleTest, ExitDriverWhenNotInitialisedDoesNothing)
{
    handleTable[3].inUse = 1;
    // Shutdown replaces each handle it closes with INVALID_HANDLE_VALUE, so finding 0x1234 again
    // shows that the record was passed over.
    handleTable[3].fileHandle = (HANDLE)(uintptr_t)0x1234;
    ExitDriver();
    EXPECT_EQ("", debugText());
    EXPECT_EQ((HANDLE)(uintptr_t)0x1234, handleTable[3].fileHandle);
    EXPECT_EQ(0u, driverInitialized);
    /* Unloading twice is as harmless. */
    EXPECT_EQ(0, canifUnloadLibrary());
    EXPECT_EQ(0, canifUnloadLibrary());
    EXPECT_EQ("", debugText());
    handleTable[3] = HandleRecord{};
}

TEST_F(LifecycleTest, InitDriverPreparesTheTables)
{
    // A non-zero pattern goes in first, so that the zero counts and hashes below can come only
    // from InitDriver and not from static initialisation.
    memset(envvarTable, 0x55, sizeof(envvarTable));
    ASSERT_EQ(0, InitDriver());
    for (const EnvvarEntry &e : envvarTable) {
        EXPECT_EQ(0u, e.openCount);
        EXPECT_EQ(0u, e.nameHash);
        for (int32_t slot : e.handleSlots) {
            // ASSERT ends the test at the first wrong slot instead of reporting a failure for
            // every slot in the table.
            ASSERT_EQ(ENVVAR_SLOT_FREE, slot);
        }
    }
    ExitDriver();
    EXPECT_EQ(0, envvarTable[0].handleSlots[0]);
    EXPECT_EQ(0, envvarTable[ENVVAR_TABLE_SIZE - 1].handleSlots[ENVVAR_HANDLE_SLOTS - 1]);
    /* The channel list keeps its entries until the next start-up. */
    EXPECT_EQ(2u, channelList.count);
}

/* Stands in for a handle's notification thread: waits on its events until told to stop. */
DWORD WINAPI waitingThread(LPVOID arg)
{
    HandleRecord *rec = static_cast<HandleRecord *>(arg);
    // Another thread clears the flag, so it is read through a volatile pointer and loaded afresh
    // on each pass.
    while (*reinterpret_cast<volatile uint32_t *>(&rec->signalRunning)) {
        // Any one event ends the wait. The 500 ms limit means that a cleared flag is noticed even
        // if no event is signalled.
        WaitForMultipleObjects(NOTIFY_EVENT_COUNT, rec->events, FALSE, 500);
    }
    return 0;
}

TextChunk *newChunk(uint16_t length)
{
    TextChunk *c = static_cast<TextChunk *>(calloc(1, sizeof(TextChunk)));
    c->length = length;
    c->text = static_cast<char *>(calloc(length, 1));
    return c;
}

/* What an open leaves in a record: a device, a mutex, a receive event, the notification
 * thread with its events, the receive ring and device texts. */
void fakeOpenRecord(HandleRecord *rec, const char *device)
{
    rec->inUse = 1;
    rec->fileHandle = CreateFileA(device, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // A failed ASSERT leaves only this helper, not the calling test, which would go on with a
    // half-filled record.
    ASSERT_NE(INVALID_HANDLE_VALUE, rec->fileHandle);
    rec->mutex = CreateMutexA(nullptr, FALSE, nullptr);
    rec->rxEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (HANDLE &ev : rec->events) {
        ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    // Must be set before the thread is created: waitingThread tests it first and would return at
    // once on 0.
    rec->signalRunning = 1;
    DWORD id = 0;
    rec->thread = CreateThread(nullptr, 0, waitingThread, rec, 0, &id);
    ASSERT_NE(nullptr, rec->thread);
    rec->threadId = id;
    rec->rasomBuffer = static_cast<RxRecord *>(malloc(1024));
    rec->rasomCapacity = 16;
    rec->textHead = newChunk(10);
    rec->textHead->next = newChunk(20);
    // Counts the two chunks linked from textHead (10 and 20); the chunk of 30 hangs on textPending
    // alone and is not included.
    rec->textCount = 2;
    rec->textPending = newChunk(30);
    rec->textReceived = 13;
}

TEST_F(LifecycleTest, ExitDriverReleasesEveryOpenRecord)
{
    ASSERT_EQ(0, InitDriver());
    // The baseline is taken after start-up and before the records are filled, so equal counts
    // after ExitDriver mean that what the two records added was given back.
    size_t handlesBefore = sxplat_live_handles();
    size_t threadsBefore = sxplat_live_threads();
    fakeOpenRecord(&handleTable[5], "\\\\.\\sxpcie0a.init");
    // 63 is the last valid index, since handlePrologue refuses 64; a shutdown loop that stopped
    // early would leave this record open.
    fakeOpenRecord(&handleTable[63], "\\\\.\\sxpcie0b.init");
    ASSERT_EQ(2u, carddrv_open_devices());
    sxplat_debug_clear();

    ExitDriver();

    EXPECT_EQ(0u, driverInitialized);
    EXPECT_EQ(handlesBefore, sxplat_live_handles());
    EXPECT_EQ(threadsBefore, sxplat_live_threads());
    EXPECT_EQ(0u, carddrv_open_devices());
    for (int32_t h : {5, 63}) {
        const HandleRecord &rec = handleTable[h];
        EXPECT_EQ(1u, rec.inUse) << "the next start-up clears the record";
        EXPECT_EQ(INVALID_HANDLE_VALUE, rec.fileHandle);
        EXPECT_EQ(INVALID_HANDLE_VALUE, rec.mutex);
        EXPECT_EQ(INVALID_HANDLE_VALUE, rec.rxEvent);
        EXPECT_EQ(INVALID_HANDLE_VALUE, rec.thread);
        EXPECT_EQ(0u, rec.signalRunning);
        for (HANDLE ev : rec.events) {
            EXPECT_EQ(INVALID_HANDLE_VALUE, ev);
        }
        EXPECT_EQ(nullptr, rec.rasomBuffer);
        EXPECT_EQ(nullptr, rec.textHead);
        EXPECT_EQ(0u, rec.textCount);
        EXPECT_EQ(nullptr, rec.textPending);
    }
    EXPECT_EQ("timeDomainDeleteAll: All domains deleted\n", debugText());

    /* Start-up again: the table is clear, every device handle invalid. */
    ASSERT_EQ(0, InitDriver());
    EXPECT_EQ(0u, handleTable[5].inUse);
    // Clearing the table is more than a zero fill, because a zeroed fileHandle would not equal
    // INVALID_HANDLE_VALUE.
    EXPECT_EQ(INVALID_HANDLE_VALUE, handleTable[5].fileHandle);
}

TEST_F(LifecycleTest, ExitDriverSkipsHandlesAlreadyClosed)
{
    /* A removed device closes its handle itself and leaves the invalid value behind. */
    ASSERT_EQ(0, InitDriver());
    size_t handlesBefore = sxplat_live_handles();
    HandleRecord &rec = handleTable[0];
    rec.inUse = 1;
    rec.fileHandle = INVALID_HANDLE_VALUE;
    rec.thread = INVALID_HANDLE_VALUE;
    // The one live handle the test adds, so the count returns to its baseline only if this event
    // is closed.
    rec.rxEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ExitDriver();
    EXPECT_EQ(handlesBefore, sxplat_live_handles());
    // The test never sets the mutex, yet shutdown leaves the invalid value there too.
    EXPECT_EQ(INVALID_HANDLE_VALUE, rec.mutex);
}

TEST_F(LifecycleTest, DllMainShutsDownOnlyOnAnUnloadWhileTheProcessRuns)
{
    ASSERT_EQ(0, InitDriver());
    EXPECT_EQ(TRUE, DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(TRUE, DllMain(nullptr, DLL_THREAD_ATTACH, nullptr));
    EXPECT_EQ(TRUE, DllMain(nullptr, DLL_THREAD_DETACH, nullptr));
    /* Detach at process end: reserved is non-NULL, nothing is torn down. */
    EXPECT_EQ(TRUE, DllMain(nullptr, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1)));
    EXPECT_EQ(1u, driverInitialized);
    EXPECT_EQ(1u, canio_discovered);

    // With reserved null the process lives on after the unload, so the system will not reclaim the
    // resources and the library has to release them itself.
    EXPECT_EQ(TRUE, DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(0u, driverInitialized);
    EXPECT_EQ(0u, canio_discovered);
    EXPECT_EQ(nullptr, canio_channel_node_list.head);
    EXPECT_EQ(nullptr, canio_card_slot_list.head);
}

TEST_F(LifecycleTest, UnloadLibraryShutsDownAndEnumerationStartsAgain)
{
    ASSERT_EQ(0, InitDriver());
    handleTable[2].inUse = 1;
    EXPECT_EQ(0, canifUnloadLibrary());
    EXPECT_EQ(0u, driverInitialized);
    EXPECT_EQ(0u, canio_discovered);
    EXPECT_EQ(canERR_NOT_INITIALISED, prologue(2));

    sxplat_debug_clear();
    uint32_t count = 0;
    ASSERT_EQ(0, canifEnumHardwareEx(&count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(1u, countOf(debugText(), "InitDriver() finished.\n"));
    EXPECT_EQ(canERR_INVALID_HANDLE, prologue(2));
}

TEST_F(LifecycleTest, PrologueChecksInitialisationThenTheHandle)
{
    handleTable[0].inUse = 1;
    EXPECT_EQ(canERR_NOT_INITIALISED, prologue(0));
    EXPECT_EQ(canERR_NOT_INITIALISED, prologue(64));
    ASSERT_EQ(0, InitDriver());
    handleTable[4].inUse = 1;
    HandleRecord *rec = nullptr;
    EXPECT_EQ(0, prologue(4, &rec));
    EXPECT_EQ(&handleTable[4], rec);
    EXPECT_EQ(canERR_INVALID_HANDLE, prologue(0 - 1));
    EXPECT_EQ(canERR_INVALID_HANDLE, prologue(64));
    EXPECT_EQ(canERR_INVALID_HANDLE, prologue(5));
    EXPECT_EQ(canERR_INVALID_HANDLE, prologue(-2147483647 - 1));
    handleTable[4].inUse = 0;
}

} // namespace
