/* A host's notification callback that calls the library while another thread closes the
 * callback's handle or unloads the library. The close and the unload wait for the callback's
 * thread to end, so nothing they hold meanwhile may be what the callback's calls wait for: the
 * calls answer, and the close or the unload ends. */
#include <atomic>
#include <chrono>
#include <future>

#include "common/fmt.h"
#include "handle_guard.h"
#include "open_fixture.h"

namespace {

using namespace std::chrono_literals;

/* What the callback did, filled on the notification thread. */
struct CallbackCalls {
    std::atomic<int> entered{0};
    std::atomic<bool> done{false};
    int32_t handle = -1;
    int32_t open = 1, closeOpened = 1, closeOwn = 1, enumerate = 1, channelData = 1, unload = 1;
    bool unloadToo = false;
} cb;

void SXAPI callTheLibrary(uint32_t, uintptr_t, uint32_t)
{
    if (cb.entered.exchange(1) != 0) {
        return;
    }
    // Once the other thread has marked the handle ending, it goes on to wait for this thread.
    sxtestWaitUntil([] { return handleEnding(&handleTable[cb.handle]) != HANDLE_ENDING_NONE; });
    std::this_thread::sleep_for(20ms);
    cb.open = canifOpenInternal(1, 9, 0, 0);
    if (cb.open >= 0) {
        cb.closeOpened = canifClose(cb.open);
    }
    cb.closeOwn = canifClose(cb.handle);
    uint32_t count = 0;
    cb.enumerate = canifEnumHardwareEx(&count);
    uint32_t value = 0;
    cb.channelData = canifGetChannelData(0, canCHANNELDATA_CHANNEL_ON_CARD, &value, sizeof value);
    if (cb.unloadToo) {
        cb.unload = canifUnloadLibrary();
    }
    cb.done = true;
}

struct EndCase {
    const char *name;
    bool unload;
    /* The callback's answers: the open on another channel and the close of what it opened, the
     * close of its own handle, the enumeration, the look at channel 0. */
    int32_t open, closeOpened, closeOwn, enumerate, channelData;
};

const EndCase kEnds[] = {
    // channelLock is not held while a close waits for the thread: the others' calls go on.
    {"Close", false, 1, canOK, canERR_INVALID_HANDLE, canOK, canOK},
    // A shutdown answers every call at once, and one more unload leaves it to the running one.
    {"Unload", true, canERR_NOT_INITIALISED, 1, canERR_NOT_INITIALISED, canERR_NOT_INITIALISED, canERR_PARAM},
};

class ThreadedCallbackCalls : public OpenTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ThreadedCallbackCalls, AnswerWhileTheCallbacksThreadIsWaitedFor)
{
    const EndCase &c = GetParam();
    cb.entered = 0;
    cb.done = false;
    cb.unloadToo = c.unload;
    cb.handle = canifOpenInternal(0, 3, 0, 0);
    ASSERT_GE(cb.handle, 0);
    ASSERT_EQ(0, sxifSetNotifyCallback(cb.handle, callTheLibrary, 0, canNOTIFY_RX));
    ASSERT_EQ(1, carddrv_device_signal("sxpcie0a.init", CARDDRV_EVENT_EXT_RX));
    ASSERT_TRUE(sxtestWaitUntil([] { return cb.entered.load() != 0; }));

    auto end = std::async(std::launch::async, [&] { return c.unload ? canifUnloadLibrary() : canifClose(cb.handle); });
    if (end.wait_for(std::chrono::milliseconds(kSxtestWaitMs)) != std::future_status::ready) {
        ADD_FAILURE() << "the " << c.name << " waits for ever";
        fflush(nullptr);
        abort();
    }
    EXPECT_EQ(0, end.get());
    ASSERT_TRUE(cb.done) << "the thread ended only after the callback";
    if (c.open > 0) {
        EXPECT_GE(cb.open, 0);
    } else {
        EXPECT_EQ(c.open, cb.open);
    }
    if (c.closeOpened <= 0) {
        EXPECT_EQ(c.closeOpened, cb.closeOpened);
    }
    EXPECT_EQ(c.closeOwn, cb.closeOwn);
    EXPECT_EQ(c.enumerate, cb.enumerate);
    EXPECT_EQ(c.channelData, cb.channelData);
    if (c.unload) {
        EXPECT_EQ(0, cb.unload);
        EXPECT_EQ(0u, driverInitialized);
    }
    canifUnloadLibrary();
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(ThreadedCallbackEnds, ThreadedCallbackCalls, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

/* With nobody else ending it, a callback that closes its own handle or unloads the library
 * would wait for its own thread: both are refused, and the handle goes on working. */
struct SelfEnd {
    std::atomic<bool> done{false};
    int32_t handle = -1;
    int32_t closeOwn = 1, unload = 1, status = 1;
} self;

void SXAPI endFromWithin(uint32_t, uintptr_t, uint32_t)
{
    if (self.done) {
        return;
    }
    self.closeOwn = canifClose(self.handle);
    self.unload = canifUnloadLibrary();
    uint32_t flags = 0;
    self.status = canifReadStatus(self.handle, &flags);
    self.done = true;
}

class ThreadedCallbackSelf : public OpenTest {};

TEST_F(ThreadedCallbackSelf, NeitherClosesItsHandleNorUnloads)
{
    self.done = false;
    self.handle = canifOpenInternal(0, 3, 0, 0);
    ASSERT_GE(self.handle, 0);
    ASSERT_EQ(0, sxifSetNotifyCallback(self.handle, endFromWithin, 0, canNOTIFY_RX));
    ASSERT_EQ(1, carddrv_device_signal("sxpcie0a.init", CARDDRV_EVENT_EXT_RX));
    ASSERT_TRUE(sxtestWaitUntil([] { return self.done.load(); })) << "the callback waits for its own thread";
    EXPECT_EQ(canERR_PARAM, self.closeOwn);
    EXPECT_EQ(canERR_PARAM, self.unload);
    EXPECT_EQ(canOK, self.status);
    EXPECT_EQ(1u, driverInitialized);
    std::string text = debugText();
    EXPECT_NE(std::string::npos, text.find(fmt("canifClose(%d): not from a callback while the handle's own callback runs\n", self.handle)));
    EXPECT_NE(std::string::npos, text.find("canifUnloadLibrary: not from a notification callback\n"));
    EXPECT_EQ(canOK, canifClose(self.handle));
    canifUnloadLibrary();
    expectNothingLeft();
}

/* Two callbacks, each closing the other's handle while both run: each close would wait for the
 * other's thread. Both are refused, and both handles stay open. */
struct Crossed {
    std::atomic<int> inside{0};
    int32_t handle[2] = {-1, -1};
    int32_t closed[2] = {1, 1};
    std::atomic<int> done{0};
} crossed;

void SXAPI closeTheOther(uint32_t hostHandle, uintptr_t which, uint32_t)
{
    (void)hostHandle;
    if (crossed.closed[which] != 1) {
        return;
    }
    crossed.inside++;
    sxtestWaitUntil([] { return crossed.inside.load() == 2; });
    crossed.closed[which] = canifClose(crossed.handle[1 - which]);
    crossed.done++;
    // Both stay inside until both have asked: the deadlock needs the two at once.
    sxtestWaitUntil([] { return crossed.done.load() == 2; });
}

TEST_F(ThreadedCallbackSelf, TwoCallbacksDoNotCloseEachOther)
{
    crossed.inside = 0;
    crossed.done = 0;
    const char *devices[2] = {"sxpcie0a.init", "sxpcie0b.init"};
    for (uintptr_t i = 0; i < 2; i++) {
        crossed.closed[i] = 1;
        crossed.handle[i] = canifOpenInternal((uint32_t)i, 3, 0, 0);
        ASSERT_GE(crossed.handle[i], 0);
        ASSERT_EQ(0, sxifSetNotifyCallback(crossed.handle[i], closeTheOther, i, canNOTIFY_RX));
    }
    for (const char *device : devices) {
        ASSERT_EQ(1, carddrv_device_signal(device, CARDDRV_EVENT_EXT_RX));
    }
    ASSERT_TRUE(sxtestWaitUntil([] { return crossed.done.load() == 2; })) << "the two closes wait for each other";
    EXPECT_EQ(canERR_PARAM, crossed.closed[0]);
    EXPECT_EQ(canERR_PARAM, crossed.closed[1]);
    for (int32_t h : crossed.handle) {
        uint32_t flags = 0;
        EXPECT_EQ(canOK, canifReadStatus(h, &flags));
        EXPECT_EQ(canOK, canifClose(h));
    }
    canifUnloadLibrary();
    expectNothingLeft();
}

} // namespace
