/* The notification thread: each driver event reaches the host's window and/or callback as the
 * handle's settings ask; the setters' checks. */
#include <condition_variable>
#include <mutex>

#include "open_fixture.h"
#include "signal_thread.h"

namespace {

// Raises driver events on a handle's device and checks what the notification thread passes on to
// the window and the callback. Messages are taken from the platform's queue with a timeout.
// Callback calls are collected in the global callbackLog, which the notification thread fills and
// the tests read, so each access takes its lock. As delivery is asynchronous, a test first waits
// for what should arrive, and shows that something did not arrive by sending a later event and
// looking at the order.
struct Notification {
    uint32_t hostHandle;
    uintptr_t context;
    uint32_t event;
};

/* What the callback was given, in order; filled on the notification thread. */
struct CallbackLog {
    // Guards `calls`; the condition variable is used together with it.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Notification> calls;
} callbackLog;

void SXAPI recordNotification(uint32_t hostHandle, uintptr_t context, uint32_t event)
{
    std::lock_guard<std::mutex> g(callbackLog.lock);
    callbackLog.calls.push_back(Notification{hostHandle, context, event});
    callbackLog.arrived.notify_all();
}

/* Waits for the callback to have been called `count` times in all. */
bool waitForCalls(size_t count)
{
    std::unique_lock<std::mutex> g(callbackLog.lock);
    // The condition counts all calls since SetUp cleared the list, so a call that came before the
    // wait began is not missed. A timeout gives false.
    return callbackLog.arrived.wait_for(g, std::chrono::milliseconds(kSxtestWaitMs),
                                        [count] { return callbackLog.calls.size() >= count; });
}

std::vector<Notification> calls()
{
    std::lock_guard<std::mutex> g(callbackLog.lock);
    // Returns a copy made under the lock, so a test can index it while the thread goes on adding
    // calls.
    return callbackLog.calls;
}

// Two unlike values, so a mix-up of the host handle and the callback context would show.
constexpr uint32_t kHostHandle = 0xC0FFEE;
constexpr uintptr_t kContext = (uintptr_t)0xFEEDBEEFu;

class ThreadedNotify : public OpenTest {
protected:
    void SetUp() override
    {
        OpenTest::SetUp();
        {
            // The log is global and outlives each test. It is emptied before the handle is opened,
            // when no thread of this test can be adding to it.
            std::lock_guard<std::mutex> g(callbackLog.lock);
            callbackLog.calls.clear();
        }
        window = sxplat_window_create();
        handle = canifOpenInternal(0, kHostHandle, 0, 0);
        ASSERT_EQ(0, handle);
        sxplat_debug_clear();
    }
    void TearDown() override
    {
        // The window goes first and the handle may still be open then; the rest is left to the
        // base fixture.
        sxplat_window_destroy(window);
        OpenTest::TearDown();
    }

    HWND window = nullptr;
    int32_t handle = -1;
};

struct EventCase {
    const char *name;
    uint32_t driverEvent; /* CARDDRV_EVENT_* */
    // The canNOTIFY bit that selects the event, and the value the callback receives.
    uint32_t bit;
    // The lParam of the message posted to the window.
    LPARAM parameter;
    const char *logLine;
};

// Bits and parameters run in step: row n has bit 1 << n and parameter 32000 + n, so Envvar in row
// 4 has 0x10 and 32004. In the log lines nf holds the window's flags and nfc the callback's, both
// 0x7f here because both ask for all seven events.
const EventCase kEvents[] = {
    {"Rx", CARDDRV_EVENT_EXT_RX, 0x01, 32000, "WNotif: RX nf=0x7f nfc=0x7f\n"},
    {"Tx", CARDDRV_EVENT_EXT_TX, 0x02, 32001, "WNotif: TX\n"},
    {"Error", CARDDRV_EVENT_EXT_ERROR, 0x04, 32002, "WNotif: ERROR\n"},
    {"Status", CARDDRV_EVENT_EXT_STAT, 0x08, 32003, "WNotif: STAT\n"},
    {"Envvar", CARDDRV_EVENT_EXT_ENVVAR, 0x10, 32004, "WNotif: ENVVAR nf=0x7f nfc=0x7f\n"},
    {"BusOnOff", CARDDRV_EVENT_EXT_BUSONOFF, 0x20, 32005, "WNotif: BUSONOFF nf=0x7f nfc=0x7f\n"},
    {"Removed", CARDDRV_EVENT_EXIT, 0x40, 32006, "WNotif: REMOVED nf=0x7f nfc=0x7f\n"},
};

class ThreadedNotifyEvents : public ThreadedNotify, public ::testing::WithParamInterface<EventCase> {};

TEST_P(ThreadedNotifyEvents, ReachWindowAndCallback)
{
    const EventCase &c = GetParam();
    // Window and callback are both set, so a single event has to reach the two of them.
    ASSERT_EQ(0, canifSetNotify(handle, window, canNOTIFY_ALL));
    ASSERT_EQ(0, sxifSetNotifyCallback(handle, recordNotification, kContext, canNOTIFY_ALL));
    ASSERT_EQ(1, carddrv_device_signal("sxpcie0a.init", c.driverEvent));

    SxPostedMessage m;
    ASSERT_EQ(1, sxplat_take_message(&m, kSxtestWaitMs));
    EXPECT_EQ(window, m.wnd);
    EXPECT_EQ(0x43E2u, m.msg);
    EXPECT_EQ((WPARAM)kHostHandle, m.wParam);
    EXPECT_EQ(c.parameter, m.lParam);
    ASSERT_TRUE(waitForCalls(1));
    std::vector<Notification> got = calls();
    // Exactly one call: an event reported twice by then would fail here.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(kHostHandle, got[0].hostHandle);
    EXPECT_EQ(kContext, got[0].context);
    EXPECT_EQ(c.bit, got[0].event);
    EXPECT_NE(std::string::npos, debugText().find(c.logLine)) << debugText();

    // For the removal event the thread may have ended by itself already, and the close has to
    // succeed all the same. After it no thread is left to post, so the empty queue is final.
    EXPECT_EQ(0, canifClose(handle));
    EXPECT_EQ(0u, sxplat_pending_messages());
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(ThreadedNotifyEach, ThreadedNotifyEvents, ::testing::ValuesIn(kEvents),
                         [](const ::testing::TestParamInfo<EventCase> &info) { return info.param.name; });

TEST_F(ThreadedNotify, WindowAndCallbackTakeOnlyTheirOwnEvents)
{
    ASSERT_EQ(0, canifSetNotify(handle, window, canNOTIFY_TX));
    ASSERT_EQ(0, sxifSetNotifyCallback(handle, recordNotification, kContext, canNOTIFY_RX));

    /* A received frame: the callback hears of it, the window does not. */
    ASSERT_EQ(1, carddrv_device_signal("sxpcie0a.init", CARDDRV_EVENT_EXT_RX));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(canNOTIFY_RX, calls()[0].event);
    // The flags in the line are those set above: canNOTIFY_TX for the window as 0x2 and
    // canNOTIFY_RX for the callback as 0x1.
    EXPECT_NE(std::string::npos, debugText().find("WNotif: RX nf=0x2 nfc=0x1\n"));

    /* A transmission done: the window hears of it, the callback does not. */
    ASSERT_EQ(1, carddrv_device_signal("sxpcie0a.init", CARDDRV_EVENT_EXT_TX));
    SxPostedMessage m;
    ASSERT_EQ(1, sxplat_take_message(&m, kSxtestWaitMs));
    // The messages come in the order they were posted, so a message for the received frame would
    // have been taken first, with 32000.
    EXPECT_EQ(32001, m.lParam) << "the received frame posted nothing";

    /* One more frame: had the transmission reached the callback, it would sit in between. */
    ASSERT_EQ(1, carddrv_device_signal("sxpcie0a.init", CARDDRV_EVENT_EXT_RX));
    ASSERT_TRUE(waitForCalls(2));
    std::vector<Notification> got = calls();
    // Two calls, both for received frames: a transmission passed to the callback would have taken
    // the second place.
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(canNOTIFY_RX, got[1].event);
    EXPECT_EQ(0u, sxplat_pending_messages());
}

TEST_F(ThreadedNotify, DriverEventsReachTheThreadFromTheDriversSide)
{
    /* Received frames signal the handle's events from inside the driver. */
    ASSERT_EQ(0, canifSetNotify(handle, window, canNOTIFY_RX));
    uint8_t record[CARDDRV_RECORD_SIZE] = {1};
    // The record goes in through the card's channel rather than by signalling the device directly,
    // so the driver itself has to raise the event.
    ASSERT_EQ(1, carddrv_inject(kBase, 0, 0, record, 1));
    SxPostedMessage m;
    ASSERT_EQ(1, sxplat_take_message(&m, kSxtestWaitMs));
    EXPECT_EQ(32000, m.lParam);
}

TEST_F(ThreadedNotify, RemovalEndsTheThreadAndKeepsTheDeviceUntilClose)
{
    ASSERT_EQ(0, canifSetNotify(handle, window, canNOTIFY_REMOVED));
    ASSERT_EQ(0, sxifSetNotifyCallback(handle, recordNotification, kContext, canNOTIFY_REMOVED));
    // Kept for the comparison after the removal, when the record must still hold the same device
    // handle.
    HANDLE device = handleTable[handle].fileHandle;

    ASSERT_EQ(0, carddrv_card_remove(kBase, 0));
    SxPostedMessage m;
    ASSERT_EQ(1, sxplat_take_message(&m, kSxtestWaitMs));
    EXPECT_EQ(32006, m.lParam);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(canNOTIFY_REMOVED, calls()[0].event);
    // The message and the callback come before the thread has fully ended, so its end is waited
    // for separately.
    sxtestWaitUntil([&] { return sxplat_live_threads() == threadsAtStart; });
    EXPECT_EQ(threadsAtStart, sxplat_live_threads());
    EXPECT_NE(std::string::npos, debugText().find("signalThread exiting"));

    /* The device handle stays the handle's own: the host may be using it on another thread. */
    EXPECT_EQ(device, handleTable[handle].fileHandle);
    EXPECT_EQ(1u, carddrv_open_devices());
    /* A setter after the removal finds the thread ended; nothing comes back to life. */
    EXPECT_EQ(0, canifSetNotify(handle, window, canNOTIFY_ALL));
    EXPECT_EQ(threadsAtStart, sxplat_live_threads());

    // The close still has the device to give back, though the thread is already gone.
    EXPECT_EQ(0, canifClose(handle));
    expectNothingLeft();
}

TEST_F(ThreadedNotify, TheThreadIsStartedAtOpenAndKeptBySetters)
{
    // A reference, so the checks after the setters read the record as it is then; the thread and
    // its id are copied first for comparison.
    const HandleRecord &rec = handleTable[handle];
    EXPECT_EQ(threadsAtStart + 1, sxplat_live_threads());
    EXPECT_EQ(1u, rec.signalRunning);
    DWORD id = rec.threadId;
    HANDLE thread = rec.thread;
    EXPECT_NE(0u, id);
    ASSERT_EQ(0, canifSetNotify(handle, window, canNOTIFY_RX));
    ASSERT_EQ(0, sxifSetNotifyCallback(handle, recordNotification, kContext, canNOTIFY_TX));
    // Even taking the window and all flags away leaves the thread running, since it belongs to the
    // open handle and not to a setting.
    ASSERT_EQ(0, canifSetNotify(handle, nullptr, 0));
    EXPECT_EQ(id, rec.threadId);
    EXPECT_EQ(thread, rec.thread);
    EXPECT_EQ(threadsAtStart + 1, sxplat_live_threads());
}

TEST_F(ThreadedNotify, SetNotifyChecksItsArguments)
{
    // The value is no window. The call is refused before anything is stored, so window and flags
    // keep their empty values.
    EXPECT_EQ(canERR_PARAM, canifSetNotify(handle, (void *)(uintptr_t)0x1234, canNOTIFY_RX));
    EXPECT_EQ(nullptr, handleTable[handle].notifyWindow);
    EXPECT_EQ(0u, handleTable[handle].notifyFlags);
    // A null window is accepted, and the flags are stored with it.
    EXPECT_EQ(0, canifSetNotify(handle, nullptr, canNOTIFY_RX));
    EXPECT_EQ(canNOTIFY_RX, handleTable[handle].notifyFlags);
    /* Bits beyond the seven events are kept as given and select nothing. */
    EXPECT_EQ(0, canifSetNotify(handle, window, 0xFFFFFF80u));
    EXPECT_EQ(0xFFFFFF80u, handleTable[handle].notifyFlags);
    EXPECT_EQ(window, handleTable[handle].notifyWindow);

    EXPECT_EQ(canERR_INVALID_HANDLE, canifSetNotify(5, window, canNOTIFY_RX));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifSetNotify(-1, window, canNOTIFY_RX));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifSetNotify(64, window, canNOTIFY_RX));
    // The Ex call gives canERR_PARAM for arguments that canifSetNotify accepts, and gives it again
    // after the unload below, so it never gets as far as reporting an uninitialised library.
    EXPECT_EQ(canERR_PARAM, canifSetNotifyEx(handle, window, canNOTIFY_RX));
    canifUnloadLibrary();
    EXPECT_EQ(canERR_NOT_INITIALISED, canifSetNotify(handle, window, canNOTIFY_RX));
    EXPECT_EQ(canERR_PARAM, canifSetNotifyEx(0, nullptr, 0));
}

TEST_F(ThreadedNotify, SetNotifyCallbackChecksItsFlagsFirst)
{
    // 0x80 is the first bit above the seven events, which end at 0x7f. An open handle and two that
    // are not open all give canERR_PARAM, so the flags are checked ahead of the handle.
    for (int32_t h : {handle, 5, 99}) {
        EXPECT_EQ(canERR_PARAM, sxifSetNotifyCallback(h, recordNotification, kContext, 0x80)) << h;
    }
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifSetNotifyCallback(99, recordNotification, kContext, canNOTIFY_RX));

    const HandleRecord &rec = handleTable[handle];
    ASSERT_EQ(0, sxifSetNotifyCallback(handle, recordNotification, kContext, canNOTIFY_ALL));
    EXPECT_EQ((NotifyCallback)recordNotification, rec.callback);
    EXPECT_EQ(kContext, rec.callbackContext);
    EXPECT_EQ(canNOTIFY_ALL, rec.callbackFlags);
    /* No callback clears all three, whatever the flags say. */
    ASSERT_EQ(0, sxifSetNotifyCallback(handle, nullptr, kContext, canNOTIFY_ALL));
    EXPECT_EQ(nullptr, rec.callback);
    EXPECT_EQ(0u, rec.callbackContext);
    EXPECT_EQ(0u, rec.callbackFlags);

    canifUnloadLibrary();
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifSetNotifyCallback(handle, recordNotification, 0, canNOTIFY_RX));
    // The flags come ahead of the library check too: the call above with a valid bit reports the
    // unloaded library, this one the bad flag.
    EXPECT_EQ(canERR_PARAM, sxifSetNotifyCallback(handle, recordNotification, 0, 0x100));
}

TEST_F(ThreadedNotify, SeveralHandlesEachTellTheirOwnHost)
{
    // The second handle gets a host handle one higher, the only thing by which the shared window
    // can tell the two apart.
    int32_t other = canifOpenInternal(1, kHostHandle + 1, 0, 0);
    ASSERT_EQ(1, other);
    ASSERT_EQ(0, canifSetNotify(handle, window, canNOTIFY_STATUS));
    ASSERT_EQ(0, canifSetNotify(other, window, canNOTIFY_STATUS));
    // Only the second handle's device is signalled, though both handles ask for status events.
    ASSERT_EQ(1, carddrv_device_signal("sxpcie0b.init", CARDDRV_EVENT_EXT_STAT));
    SxPostedMessage m;
    ASSERT_EQ(1, sxplat_take_message(&m, kSxtestWaitMs));
    EXPECT_EQ((WPARAM)(kHostHandle + 1), m.wParam);
    EXPECT_EQ(32003, m.lParam);
    EXPECT_EQ(0, canifClose(other));
    // The first handle posted nothing: one signal gave one message, which has been taken.
    EXPECT_EQ(0u, sxplat_pending_messages());
}

} // namespace
