// Events: reset modes, initial state, and how many waiters one signal releases.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sxplat.h"

namespace {

// Creates events, signals them and counts which waits succeed. A table drives the checks of both
// reset modes on one thread, where a wait of 0 ms polls the state and, for auto reset, also takes
// the signal. The release tests run their threads through Waiters, which counts successful waits,
// and join them before closing the event.
struct ResetCase {
    BOOL manual;
    BOOL initial;
    DWORD firstWait;
    DWORD secondWait;
};

TEST(Event, ResetModesAndInitialState)
{
    const ResetCase cases[] = {
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},   // auto reset: one wait takes the signal
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},   // manual reset: stays signalled
    };
    for (const ResetCase &c : cases) {
        // The leftover 99 shows that a successful create sets the last error to 0.
        SetLastError(99);
        HANDLE ev = CreateEventA(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(WaitForSingleObject(ev, 0), c.firstWait) << c.manual << c.initial;
        EXPECT_EQ(WaitForSingleObject(ev, 0), c.secondWait) << c.manual << c.initial;
        EXPECT_TRUE(SetEvent(ev));
        // Two signals in a row leave one: with auto reset the first wait below takes it and the
        // second times out.
        EXPECT_TRUE(SetEvent(ev)) << "signals do not count up";
        EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(ev, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(ResetEvent(ev));
        EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
        CloseHandle(ev);
    }
}

TEST(Event, CallsOnOtherHandlesFail)
{
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    // The mutex is a live handle of the wrong kind; it fails just like null.
    const HANDLE bad[] = {m, nullptr, INVALID_HANDLE_VALUE};
    for (HANDLE b : bad) {
        SetLastError(0);
        EXPECT_FALSE(SetEvent(b));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(ResetEvent(b));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(m);
    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "named"), nullptr) << "named events are not in the subset";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

// Waiters that count themselves out when their wait succeeds.
struct Waiters {
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    // The threads keep a pointer to this object, so join has to run before it goes away. The 10
    // second limit turns a lost signal into a low count instead of a hang.
    void start(HANDLE ev, int n)
    {
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([this, ev] {
                if (WaitForSingleObject(ev, 10000) == WAIT_OBJECT_0)
                    woken++;
            });
        }
    }
    // Gives up after 10000 rounds without reporting it, so the caller has to check the count
    // itself.
    void wait_for(int n)
    {
        for (int spins = 0; woken.load() < n && spins < 10000; ++spins)
            Sleep(1);
    }
    void join()
    {
        for (auto &t : threads)
            t.join();
    }
};

TEST(Event, AutoResetReleasesExactlyOneWaiterPerSignal)
{
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Waiters w;
    w.start(ev, 4);
    // Whether a waiter is already blocked or arrives later, each signal is taken by one.
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(SetEvent(ev));
        // Signals do not add up, so the next one may be sent only after this one was taken;
        // otherwise two could merge and leave a waiter blocked.
        w.wait_for(n);
        Sleep(20); // room for a wrongly released second waiter to show up
        EXPECT_EQ(w.woken.load(), n);
    }
    w.join();
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "the last signal was consumed";
    CloseHandle(ev);
}

TEST(Event, ManualResetReleasesEveryWaiter)
{
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Waiters w;
    w.start(ev, 6);
    // Gives the threads time to block. One that comes later still passes, since the event stays
    // signalled.
    Sleep(10);
    EXPECT_TRUE(SetEvent(ev));
    w.join();
    EXPECT_EQ(w.woken.load(), 6);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    CloseHandle(ev);
}

} // namespace
