/* A host shutting down a reader the usual way: one thread waits in a call without a time limit,
 * another closes the handle or unloads the library. The wait ends at once with a defined error,
 * and the close or unload frees nothing the waiting call still touches. */
#include <atomic>
#include <thread>

#include "handle_guard.h"
#include "open_fixture.h"

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;

struct WaitCase {
    const char *name;
    /* Readies the handle so that the call blocks, then makes it. */
    int32_t (*call)(int32_t handle);
};

int32_t readSync(int32_t h) { return canifReadSync(h, kForever); }
int32_t readSyncSpecific(int32_t h) { return canifReadSyncSpecific(h, 0x123, kForever); }
int32_t waitForEvent(int32_t h) { return canifWaitForEvent(h, kForever); }
int32_t writeSync(int32_t h) { return canifWriteSync(h, kForever); }
int32_t readWait(int32_t h) { return canifReadWait(h, nullptr, nullptr, nullptr, nullptr, nullptr, kForever); }

const WaitCase kWaits[] = {
    {"ReadSync", readSync},         {"ReadSyncSpecific", readSyncSpecific}, {"WaitForEvent", waitForEvent},
    {"WriteSync", writeSync},       {"ReadWait", readWait},
};

enum class Ender { Close, Unload };

struct EndCase {
    WaitCase wait;
    Ender ender;
};

std::vector<EndCase> allCases()
{
    std::vector<EndCase> cases;
    for (const WaitCase &w : kWaits) {
        cases.push_back({w, Ender::Close});
        cases.push_back({w, Ender::Unload});
    }
    return cases;
}

class ThreadedWaitEnd : public OpenTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ThreadedWaitEnd, EndsTheWaitWithADefinedError)
{
    const EndCase &c = GetParam();
    int32_t h = canifOpenInternal(0, 5, 0, canOPEN_FD);
    ASSERT_GE(h, 0);
    // Off bus, a frame written waits in the channel's transmit queue unacknowledged, so that
    // canifWriteSync has something to wait for; nothing ever arrives for the readers.
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(canOK, canifWrite(h, 0x55, data, 8, canMSG_STD));

    std::atomic<bool> returned{false};
    std::atomic<int32_t> result{1};
    std::thread waiter([&] {
        result = c.wait.call(h);
        returned = true;
    });
    // The call is inside its wait once it has let the handle go for it.
    ASSERT_TRUE(sxtestWaitUntil([&] { return __atomic_load_n(&handleGuards[h].waiters, __ATOMIC_SEQ_CST) > 0; }))
        << c.wait.name;
    EXPECT_FALSE(returned.load());

    if (c.ender == Ender::Close) {
        EXPECT_EQ(canOK, canifClose(h));
    } else {
        EXPECT_EQ(canOK, canifUnloadLibrary());
    }
    // The close or unload returned only once the waiting call had let go of the handle: it waits
    // no more and holds nothing. (It may still be on its way out of the library's code.)
    EXPECT_EQ(0u, __atomic_load_n(&handleGuards[h].waiters, __ATOMIC_SEQ_CST)) << c.wait.name;
    EXPECT_EQ(__atomic_load_n(&handleGuards[h].nextTicket, __ATOMIC_SEQ_CST),
              __atomic_load_n(&handleGuards[h].serving, __ATOMIC_SEQ_CST))
        << c.wait.name << ": the hold is free";
    waiter.join();
    EXPECT_EQ(c.ender == Ender::Close ? canERR_INVALID_HANDLE : canERR_NOT_INITIALISED, result.load())
        << c.wait.name;
    expectNothingLeft();

    // The handle is gone for good, and the slot serves the next open.
    if (c.ender == Ender::Unload) {
        start();
    }
    EXPECT_EQ(canERR_INVALID_HANDLE, c.wait.call(h));
    int32_t again = canifOpenInternal(0, 6, 0, canOPEN_FD);
    EXPECT_EQ(h, again);
    EXPECT_EQ(canERR_TIMED_OUT, canifReadSync(again, 1));
    EXPECT_EQ(canOK, canifClose(again));
}

INSTANTIATE_TEST_SUITE_P(ThreadedEachCallAndEnder, ThreadedWaitEnd, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<EndCase> &info) {
                             return std::string(info.param.wait.name) +
                                    (info.param.ender == Ender::Close ? "ByClose" : "ByUnload");
                         });

class ThreadedWaitEndMany : public OpenTest {};

TEST_F(ThreadedWaitEndMany, EveryWaiterOfOneHandleIsWoken)
{
    // Several threads waiting on one handle break the one-thread rule; each still ends.
    int32_t h = canifOpenInternal(0, 5, 0, 0);
    ASSERT_GE(h, 0);
    std::atomic<int> ended{0};
    std::vector<std::thread> waiters;
    for (const WaitCase &w : kWaits) {
        if (w.call == writeSync) {
            continue;
        }
        waiters.emplace_back([&, w] {
            EXPECT_EQ(canERR_INVALID_HANDLE, w.call(h)) << w.name;
            ended++;
        });
    }
    ASSERT_TRUE(sxtestWaitUntil(
        [&] { return __atomic_load_n(&handleGuards[h].waiters, __ATOMIC_SEQ_CST) == waiters.size(); }));
    EXPECT_EQ(canOK, canifClose(h));
    EXPECT_EQ(int(waiters.size()), ended.load());
    for (std::thread &t : waiters) {
        t.join();
    }
    expectNothingLeft();
}

} // namespace
