// Win32 semantics of events, mutexes, waits and handles under contention from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_until.h"
#include "common/debug_text.h"
#include "sxplat.h"

namespace {

// Yields until done() holds or the bound passes; its last answer. For conditions that come
// within microseconds, where sleeping a millisecond a poll would make the test slow.
template <class Done> bool spinUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSxtestWaitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::yield();
    }
    return true;
}

// True once the thread sleeps in the kernel (its wait parked): read from /proc, as nothing else
// tells a test that a waiter is past its spin and asleep.
bool asleep(DWORD tid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%u/stat", static_cast<unsigned>(tid));
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    const char *end = strrchr(buf, ')'); // the name may hold spaces and parentheses
    return n > 0 && end && end[1] == ' ' && end[2] == 'S';
}

// Threads that start together: each yields until all have arrived.
struct StartLine {
    explicit StartLine(int n) : left(n) {}
    void arrive()
    {
        left.fetch_sub(1);
        while (left.load() > 0)
            std::this_thread::yield();
    }
    std::atomic<int> left;
};

TEST(ThreadedEvent, EachAutoResetSignalReleasesExactlyOneWaiter)
{
    // Threads waiting on the event alone and threads waiting on it among other objects take
    // from the same signals.
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    constexpr int kWaiters = 6;
    std::atomic<int> taken{0};
    std::atomic<int> running{kWaiters};
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            HANDLE both[] = {never, ev};
            for (;;) {
                bool alone = i % 2 == 0;
                DWORD r = alone ? WaitForSingleObject(ev, INFINITE) : WaitForMultipleObjects(2, both, FALSE, INFINITE);
                if (stop.load())
                    break;
                EXPECT_EQ(r, alone ? WAIT_OBJECT_0 : WAIT_OBJECT_0 + 1);
                taken++;
            }
            running--;
        });
    }
    constexpr int kSignals = 2000;
    for (int n = 1; n <= kSignals; ++n) {
        ASSERT_TRUE(SetEvent(ev));
        ASSERT_TRUE(spinUntil([&] { return taken.load() >= n; })) << "signal " << n << " released nobody";
        ASSERT_EQ(taken.load(), n) << "signal " << n << " released more than one waiter";
    }
    Sleep(20); // room for a wrongly released waiter to show up
    EXPECT_EQ(taken.load(), kSignals);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "every signal was taken";
    stop = true;
    while (running.load() > 0) {
        SetEvent(ev);
        Sleep(1);
    }
    for (auto &t : waiters)
        t.join();
    CloseHandle(ev);
    CloseHandle(never);
}

TEST(ThreadedEvent, SignalsGivenAtOnceEachReleaseAWaiterOrLeaveTheEventSet)
{
    // Waiters asleep on an auto-reset event, then signals from several threads at the same
    // moment: as one after the other, each releases a waiter while one waits, and the signals
    // beyond the waiters leave the event set.
    struct Case {
        int waiters, setters;
    };
    for (const Case c : {Case{1, 2}, Case{2, 2}, Case{3, 4}}) {
        SCOPED_TRACE(testing::Message() << c.waiters << " waiters, " << c.setters << " setters");
        HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        const int expect = std::min(c.waiters, c.setters);
        bool lost = false;
        for (int round = 0; round < 100 && !lost; ++round) {
            std::atomic<int> released{0};
            std::vector<std::atomic<DWORD>> tids(size_t(c.waiters));
            std::vector<std::thread> waiters;
            for (int w = 0; w < c.waiters; ++w) {
                waiters.emplace_back([&, w] {
                    tids[size_t(w)] = GetCurrentThreadId();
                    if (WaitForSingleObject(ev, 2 * kSxtestWaitMs) == WAIT_OBJECT_0)
                        released++;
                });
            }
            bool asleepAll = true;
            for (auto &tid : tids)
                asleepAll = asleepAll && spinUntil([&] { return tid.load() != 0 && asleep(tid.load()); });
            EXPECT_TRUE(asleepAll) << "a waiter never went to sleep";
            StartLine start(c.setters);
            std::vector<std::thread> setters;
            for (int s = 0; s < c.setters; ++s) {
                setters.emplace_back([&] {
                    start.arrive();
                    SetEvent(ev);
                });
            }
            for (auto &t : setters)
                t.join();
            lost = !spinUntil([&] { return released.load() >= expect; });
            EXPECT_FALSE(lost) << "round " << round << ": a signal was lost while a waiter slept";
            for (int w = released.load(); w < c.waiters; ++w)
                SetEvent(ev); // lets the waiters left behind go
            for (auto &t : waiters)
                t.join();
            if (!lost) {
                EXPECT_EQ(released.load(), expect);
                EXPECT_EQ(WaitForSingleObject(ev, 0), c.setters > c.waiters ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
                    << "round " << round << ": the signals beyond the waiters leave the event set";
            }
            ResetEvent(ev);
        }
        CloseHandle(ev);
    }
}

TEST(ThreadedWait, WaitsOnSeveralObjectsTakeEachSignalOnce)
{
    // Three auto-reset events, each set again by its own thread once its last signal was taken;
    // three threads wait on all of them (and on a manual-reset event that ends the test).
    constexpr int kEvents = 3;
    constexpr int kRounds = 400;
    HANDLE objs[kEvents + 1];
    for (int i = 0; i < kEvents; ++i)
        objs[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    objs[kEvents] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> taken[kEvents] = {};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&] {
            for (;;) {
                DWORD r = WaitForMultipleObjects(kEvents + 1, objs, FALSE, INFINITE);
                if (r == WAIT_OBJECT_0 + kEvents)
                    return;
                if (r >= WAIT_OBJECT_0 + kEvents) {
                    ADD_FAILURE() << "wait result " << r;
                    return;
                }
                taken[r - WAIT_OBJECT_0]++;
            }
        });
    }
    std::atomic<bool> lost{false};
    std::vector<std::thread> setters;
    for (int i = 0; i < kEvents; ++i) {
        setters.emplace_back([&, i] {
            for (int n = 1; n <= kRounds && !lost; ++n) {
                SetEvent(objs[i]);
                if (!spinUntil([&] { return taken[i].load() >= n; })) {
                    ADD_FAILURE() << "event " << i << ": signal " << n << " was not taken";
                    lost = true;
                }
                EXPECT_EQ(taken[i].load(), n) << "event " << i << ": a signal taken twice";
            }
        });
    }
    for (auto &t : setters)
        t.join();
    SetEvent(objs[kEvents]);
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < kEvents; ++i)
        EXPECT_EQ(taken[i].load(), kRounds) << i;
    for (HANDLE h : objs)
        CloseHandle(h);
}

TEST(ThreadedWait, AWaiterLeavingWithAnotherObjectLetsTheNextTakeTheMutex)
{
    // The first waiter of the mutex also waits on an event. The event is set and the mutex
    // released at once: the first waiter leaves with the event, and the mutex must still reach
    // the waiter behind it, long before that one's own time is up.
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (int round = 0; round < 10; ++round) {
        DWORD first = 0;
        std::atomic<DWORD> second{WAIT_FAILED};
        std::thread a([&] {
            HANDLE both[] = {ev, m};
            first = WaitForMultipleObjects(2, both, FALSE, 2 * kSxtestWaitMs);
            if (first == WAIT_OBJECT_0 + 1)
                ReleaseMutex(m);
        });
        Sleep(10);
        std::thread b([&] {
            DWORD r = WaitForSingleObject(m, 2 * kSxtestWaitMs);
            if (r == WAIT_OBJECT_0)
                ReleaseMutex(m);
            second = r;
        });
        Sleep(10);
        SetEvent(ev);
        ASSERT_TRUE(ReleaseMutex(m));
        EXPECT_TRUE(sxtestWaitUntil([&] { return second.load() != WAIT_FAILED; })) << "the second waiter was left asleep";
        a.join();
        b.join();
        EXPECT_EQ(first, WAIT_OBJECT_0) << "the event was handed to the first waiter";
        EXPECT_EQ(second.load(), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    }
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(ev);
    CloseHandle(m);
}

std::string mutexName(const char *tag)
{
    return std::string("sxplat-threaded-") + tag + "-" + std::to_string(GetCurrentProcessId());
}

TEST(ThreadedMutex, ContendedMutexKeepsACounterExact)
{
    // Each thread takes the mutex by an infinite wait, a short timed wait it retries, or a wait
    // on several objects, and sometimes once more recursively; only one thread is ever inside.
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        HANDLE m = CreateMutexA(nullptr, FALSE, named ? mutexName("counter").c_str() : nullptr);
        ASSERT_NE(m, nullptr);
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        constexpr int kThreads = 6;
        constexpr int kRounds = 1500;
        long counter = 0;
        std::atomic<int> inside{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                HANDLE either[] = {never, m};
                for (int i = 0; i < kRounds; ++i) {
                    int how = (t + i) % 3;
                    if (how == 2 && named)
                        how = 0; // a named mutex is waited on alone
                    DWORD r;
                    if (how == 0) {
                        r = WaitForSingleObject(m, INFINITE);
                    } else if (how == 1) {
                        while ((r = WaitForSingleObject(m, 1)) == WAIT_TIMEOUT) {
                        }
                    } else {
                        r = WaitForMultipleObjects(2, either, FALSE, INFINITE) - 1;
                    }
                    if (r != WAIT_OBJECT_0) {
                        ADD_FAILURE() << "wait result " << r;
                        return;
                    }
                    if (inside.fetch_add(1) != 0)
                        ADD_FAILURE() << "two owners at once";
                    if (i % 7 == 0) {
                        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the owner takes it again";
                        EXPECT_TRUE(ReleaseMutex(m));
                    }
                    ++counter;
                    inside.fetch_sub(1);
                    if (!ReleaseMutex(m)) {
                        ADD_FAILURE() << "release refused: " << GetLastError();
                        return;
                    }
                }
            });
        }
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(counter, long{kThreads} * kRounds);
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "left free";
        EXPECT_TRUE(ReleaseMutex(m));
        CloseHandle(never);
        CloseHandle(m);
    }
}

TEST(ThreadedMutex, WaitsTimingOutAsTheMutexIsFreedNeverLeaveItOwned)
{
    // Holders keep the mutex for up to a few hundred microseconds; the others try for it with
    // waits of 1 or 2 ms that often run out just as it is given back. A wait that reports a
    // timeout must not own the mutex: everybody else would then wait for it for ever.
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    constexpr int kThreads = 6;
    constexpr int kTakes = 4000;
    std::atomic<int> takes{0}, inside{0}, timeouts{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HANDLE either[] = {never, m};
            for (DWORD n = 0; !stop.load() && takes.load() < kTakes; ++n) {
                DWORD ms = 1 + (n + DWORD(t)) % 2;
                DWORD r = t % 2 ? WaitForSingleObject(m, ms) : WaitForMultipleObjects(2, either, FALSE, ms);
                if (r == WAIT_TIMEOUT) {
                    timeouts++;
                    SetLastError(0);
                    if (ReleaseMutex(m) || GetLastError() != ERROR_NOT_OWNER)
                        ADD_FAILURE() << "a wait that timed out owned the mutex";
                    continue;
                }
                if (r != (t % 2 ? WAIT_OBJECT_0 : WAIT_OBJECT_0 + 1)) {
                    ADD_FAILURE() << "wait result " << r;
                    return;
                }
                if (inside.fetch_add(1) != 0)
                    ADD_FAILURE() << "two owners at once";
                auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((n * 37) % 400);
                while (std::chrono::steady_clock::now() < until) {
                }
                takes++;
                inside.fetch_sub(1);
                ASSERT_TRUE(ReleaseMutex(m));
            }
        });
    }
    bool done = sxtestWaitUntil([&] { return takes.load() >= kTakes; });
    EXPECT_TRUE(done) << "the mutex stopped reaching anyone after " << takes.load() << " takes";
    stop = true;
    for (auto &th : threads)
        th.join();
    EXPECT_GT(timeouts.load(), 0) << "no wait ran out of time: the test did not test";
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "left free";
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(never);
    CloseHandle(m);
}

struct Holder {
    HANDLE mutex;
    HANDLE held; // set once the holder has the mutex
    HANDLE go;
};

DWORD WINAPI hold_until_told(LPVOID p)
{
    Holder *h = static_cast<Holder *>(p);
    if (WaitForSingleObject(h->mutex, 0) != WAIT_OBJECT_0)
        return 1;
    SetEvent(h->held);
    WaitForSingleObject(h->go, INFINITE);
    return 0; // ends holding the mutex
}

TEST(ThreadedMutex, OwnerEndingWhileOthersWaitAbandonsItToOneOfThem)
{
    Holder h{CreateMutexA(nullptr, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr),
             CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE owner = CreateThread(nullptr, 0, hold_until_told, &h, 0, nullptr);
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(WaitForSingleObject(h.held, kSxtestWaitMs), WAIT_OBJECT_0);
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    constexpr int kWaiters = 5;
    std::atomic<int> abandoned{0}, owned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            HANDLE either[] = {never, h.mutex};
            DWORD r = i % 2 ? WaitForSingleObject(h.mutex, INFINITE)
                            : WaitForMultipleObjects(2, either, FALSE, INFINITE) - 1;
            if (r == WAIT_ABANDONED_0)
                abandoned++;
            else if (r == WAIT_OBJECT_0)
                owned++;
            else
                ADD_FAILURE() << "wait result " << r;
            EXPECT_TRUE(ReleaseMutex(h.mutex));
        });
    }
    Sleep(20); // most of them are waiting by now; those that come later must see the same
    SetEvent(h.go);
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(WaitForSingleObject(owner, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(abandoned.load(), 1) << "abandonment is told to exactly one";
    EXPECT_EQ(owned.load(), kWaiters - 1);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(owner, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(owner);
    CloseHandle(never);
    CloseHandle(h.go);
    CloseHandle(h.held);
    CloseHandle(h.mutex);
}

TEST(ThreadedHandles, CloseDuringAWaitLetsTheWaitGoOnWithItsObject)
{
    // The handles that threads wait on are closed under them: a wait goes on with its objects,
    // so a signal through the driver's own reference still releases it, an owner that ends
    // still abandons the mutex to it, and a wait that nothing can end runs out of time. A close
    // that comes before the wait took the handle fails that wait with ERROR_INVALID_HANDLE.
    // New handles come and go meanwhile, so that the closed slots are wanted again.
    const size_t before = sxplat_live_handles();
    int wentOn = 0;
    for (int round = 0; round < 20; ++round) {
        const bool asleepFirst = round % 2 == 1; // else the close meets the waits as they start
        HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        HANDLE orphan = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Holder h{CreateMutexA(nullptr, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr),
                 CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        HANDLE owner = CreateThread(nullptr, 0, hold_until_told, &h, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(h.held, kSxtestWaitMs), WAIT_OBJECT_0);
        SxObject *driverRef = sxplat_ref_object(ev);
        struct Waiter {
            std::atomic<DWORD> tid{0};
            std::atomic<bool> done{false};
            DWORD result = 0, error = 0;
        } w[4];
        auto wait = [](Waiter &me, DWORD count, const HANDLE *hs, DWORD ms) {
            me.tid = GetCurrentThreadId();
            me.result = WaitForMultipleObjects(count, hs, FALSE, ms);
            me.error = GetLastError();
            me.done = true;
        };
        // Neither mutex waiter can release it without a handle: the first is told of the
        // owner's end, the second of the first one's.
        const HANDLE mutexAlone[] = {h.mutex}, mutexAfter[] = {orphan, h.mutex}, evAlone[] = {ev},
                     orphanAlone[] = {orphan};
        const DWORD expect[] = {WAIT_OBJECT_0, WAIT_ABANDONED_0 + 1, WAIT_ABANDONED_0, WAIT_TIMEOUT};
        std::thread threads[] = {
            std::thread(wait, std::ref(w[0]), 1, evAlone, kSxtestWaitMs),
            std::thread(wait, std::ref(w[1]), 2, mutexAfter, kSxtestWaitMs),
            std::thread(wait, std::ref(w[2]), 1, mutexAlone, kSxtestWaitMs),
            std::thread(wait, std::ref(w[3]), 1, orphanAlone, 20),
        };
        for (Waiter &x : w) {
            spinUntil([&] { return x.tid.load() != 0 && (!asleepFirst || x.done.load() || asleep(x.tid.load())); });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(round * 20));
        EXPECT_TRUE(CloseHandle(ev));
        EXPECT_TRUE(CloseHandle(orphan));
        EXPECT_TRUE(CloseHandle(h.mutex));
        std::vector<HANDLE> churn;
        for (int i = 0; i < 64; ++i)
            churn.push_back(CreateEventA(nullptr, TRUE, TRUE, nullptr));
        for (HANDLE x : churn)
            CloseHandle(x);
        EXPECT_TRUE(sxplat_object_set_event(driverRef));
        SetEvent(h.go); // the owner ends holding the mutex
        for (auto &t : threads)
            t.join();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", waiter " << i);
            if (w[i].result == WAIT_FAILED && !asleepFirst) {
                EXPECT_EQ(w[i].error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
            } else {
                EXPECT_EQ(w[i].result, expect[i]);
                wentOn++;
            }
        }
        EXPECT_EQ(WaitForSingleObject(owner, kSxtestWaitMs), WAIT_OBJECT_0);
        sxplat_unref_object(driverRef);
        CloseHandle(owner);
        CloseHandle(h.go);
        CloseHandle(h.held);
    }
    EXPECT_GE(wentOn, 40);
    EXPECT_EQ(sxplat_live_handles(), before);
}

// A driver that checks that no request runs in it once its file is closed.
struct CountingDriver {
    std::atomic<int> inflight{0};
    std::atomic<int> closes{0};
    std::atomic<int> lateCalls{0};
    std::atomic<bool> closed{false};
    static DWORD open(void *, const char *, DWORD, void **file)
    {
        *file = nullptr;
        return 0;
    }
    static void close(void *ctx, void *)
    {
        CountingDriver *d = static_cast<CountingDriver *>(ctx);
        if (d->inflight.load() != 0)
            d->lateCalls++;
        d->closed = true;
        d->closes++;
    }
    static DWORD control(void *ctx, void *, DWORD, const void *, DWORD, void *, DWORD, DWORD *returned)
    {
        CountingDriver *d = static_cast<CountingDriver *>(ctx);
        d->inflight++;
        if (d->closed.load())
            d->lateCalls++;
        std::this_thread::yield();
        d->inflight--;
        *returned = 0;
        return 0;
    }
};

TEST(ThreadedHandles, CloseRacingCallsOnTheSameHandle)
{
    // Calls that got in before the close finish on the old object; the driver closes the file
    // once, after the last of them; calls after the close fail with ERROR_INVALID_HANDLE.
    static const SxDeviceOps ops = {CountingDriver::open, CountingDriver::close, CountingDriver::control, nullptr,
                                    nullptr};
    CountingDriver drv;
    ASSERT_EQ(sxplat_register_driver("racedev", &ops, &drv), 0);
    size_t handlesBefore = sxplat_live_handles();
    for (int round = 0; round < 50; ++round) {
        drv.closed = false;
        HANDLE f = CreateFileA("\\\\.\\racedev0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        std::atomic<int> started{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t) {
            callers.emplace_back([&, t] {
                started++;
                for (;;) {
                    DWORD n = 0;
                    SetLastError(0);
                    bool ok = t % 2 ? DeviceIoControl(f, 1, nullptr, 0, nullptr, 0, &n, nullptr) != FALSE
                                    : SetEvent(ev) != FALSE && WaitForSingleObject(ev, 0) != WAIT_FAILED;
                    if (!ok) {
                        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
                        return;
                    }
                }
            });
        }
        spinUntil([&] { return started.load() == 4; });
        std::this_thread::yield();
        EXPECT_TRUE(CloseHandle(f));
        EXPECT_TRUE(CloseHandle(ev));
        for (auto &t : callers)
            t.join();
        EXPECT_EQ(drv.closes.load(), round + 1);
    }
    EXPECT_EQ(drv.lateCalls.load(), 0) << "a request ran after its file was closed";
    EXPECT_EQ(sxplat_live_handles(), handlesBefore);
    sxplat_unregister_driver("racedev");
}

// Lines "<thread> <number> <filler>\n" of the sink; false at the first line of another shape.
bool parseLines(const std::string &text, std::vector<std::pair<int, int>> *lines)
{
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        int thread, number, used = 0;
        if (nl == std::string::npos || sscanf(text.c_str() + pos, "t%d n%d %*[x]%n", &thread, &number, &used) != 2 ||
            pos + size_t(used) != nl)
            return false;
        lines->emplace_back(thread, number);
        pos = nl + 1;
    }
    return true;
}

TEST(ThreadedDebug, EveryLineOfEveryThreadIsKeptWholeAndInItsOrder)
{
    // Lines of several lengths from several threads, while another thread reads the sink.
    sxplat_debug_clear();
    constexpr int kThreads = 8;
    constexpr int kLines = 3000;
    std::atomic<int> writing{kThreads};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // A line takes some nanoseconds: halfway, each writer waits for a read to have
                // gone through, so that the sink is read while lines are still being added.
                while (i == kLines / 2 && reads.load() == 0)
                    std::this_thread::yield();
                std::string line = "t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                                   std::string(size_t(1 + (i * 7 + t) % 90), 'x') + "\n";
                OutputDebugStringA(line.c_str());
            }
            writing--;
        });
    }
    while (writing.load() > 0) {
        std::vector<std::pair<int, int>> seen;
        ASSERT_TRUE(parseLines(debugText(), &seen)) << "a line cut into while it was read";
        ++reads;
    }
    for (auto &t : threads)
        t.join();
    std::vector<std::pair<int, int>> lines;
    ASSERT_TRUE(parseLines(debugText(), &lines));
    EXPECT_EQ(lines.size(), size_t{kThreads} * kLines);
    std::vector<int> next(kThreads, 0);
    for (const auto &l : lines) {
        ASSERT_TRUE(l.first >= 0 && l.first < kThreads);
        ASSERT_EQ(l.second, next[size_t(l.first)]) << "thread " << l.first << ": a line lost or out of order";
        next[size_t(l.first)]++;
    }
    EXPECT_GT(reads.load(), 0);
    sxplat_debug_clear();
    EXPECT_EQ(sxplat_debug_copy(nullptr, 0), 0u);
}

TEST(ThreadedDebug, LinesOfEndedThreadsStayAndAClearAmongWritersDropsOnlyWhatCameBefore)
{
    // Waves of threads that write and end, the next wave taking the ended threads' places,
    // while another thread reads the sink; the sink is cleared in the middle of one wave. Each
    // writer's lines that are left are a whole run up to its last line, and a writer that
    // started after the clear keeps all of its lines, also once it has ended.
    sxplat_debug_clear();
    constexpr int kWaves = 5, kPerWave = 6, kLines = 2000, kClearedWave = 2;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading.load()) {
            std::vector<std::pair<int, int>> seen;
            if (!parseLines(debugText(), &seen)) {
                ADD_FAILURE() << "a line cut into while it was read";
                return;
            }
        }
    });
    for (int wave = 0; wave < kWaves; ++wave) {
        std::atomic<int> lines{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < kPerWave; ++t) {
            const int id = wave * kPerWave + t;
            writers.emplace_back([&, id] {
                for (int i = 0; i < kLines; ++i) {
                    OutputDebugStringA(("t" + std::to_string(id) + " n" + std::to_string(i) + " " +
                                        std::string(size_t(1 + (i * 13 + id) % 150), 'x') + "\n")
                                           .c_str());
                    lines++;
                }
            });
        }
        if (wave == kClearedWave) {
            spinUntil([&] { return lines.load() >= kPerWave * kLines / 2; });
            sxplat_debug_clear();
        }
        for (auto &w : writers)
            w.join();
    }
    reading = false;
    reader.join();
    const std::string text = debugText();
    EXPECT_EQ(sxplat_debug_copy(nullptr, 0), text.size());
    std::vector<std::pair<int, int>> lines;
    ASSERT_TRUE(parseLines(text, &lines));
    std::vector<int> first(kWaves * kPerWave, -1), next(kWaves * kPerWave, -1);
    for (const auto &l : lines) {
        ASSERT_TRUE(l.first >= 0 && l.first < kWaves * kPerWave);
        int &n = next[size_t(l.first)];
        if (n < 0)
            first[size_t(l.first)] = n = l.second;
        ASSERT_EQ(l.second, n) << "writer " << l.first << ": a line lost or out of order";
        n++;
    }
    for (int id = 0; id < kWaves * kPerWave; ++id) {
        const int wave = id / kPerWave;
        SCOPED_TRACE(testing::Message() << "writer " << id);
        if (wave < kClearedWave) {
            EXPECT_EQ(next[size_t(id)], -1) << "a line from before the clear";
        }
        if (wave > kClearedWave) {
            EXPECT_EQ(first[size_t(id)], 0);
        }
        if (wave >= kClearedWave && next[size_t(id)] >= 0) {
            EXPECT_EQ(next[size_t(id)], kLines) << "the lines after the clear end at its last";
        }
    }
    sxplat_debug_clear();
}

TEST(ThreadedDebug, LinesOfDifferentThreadsKeepTheOrderTheyWereWrittenIn)
{
    // Two threads take turns as tightly as they can: each writes its line, then lets the other
    // write. A line written right after seeing the other thread's turn comes after its line.
    // A turn needs both threads running at the same moment, which a loaded machine gives seldom
    // (and the thread checker slows every turn): the turns end early once their time is up.
    sxplat_debug_clear();
    constexpr int kTurns = 100000;
    std::vector<std::string> text;
    for (int i = 0; i < kTurns; ++i)
        text.push_back("t" + std::to_string(i % 2) + " n" + std::to_string(i) + " x\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<int> turn{0};
    std::atomic<int> turns{kTurns}; // the turns taken, once the time is up
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kTurns; i += 2) {
                for (int spins = 0; turn.load(std::memory_order_acquire) != i; ++spins) {
                    if (i >= turns.load())
                        return;
                    if (spins > 100000)
                        std::this_thread::yield(); // the other thread is not running
                }
                if (i % 1024 == 0 && std::chrono::steady_clock::now() >= deadline) {
                    turns = i;
                    return;
                }
                OutputDebugStringA(text[size_t(i)].c_str());
                turn.store(i + 1, std::memory_order_release);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    const int taken = turns.load();
    if (taken < kTurns)
        printf("[ turns    ] %d of %d before the time was up\n", taken, kTurns);
    std::vector<std::pair<int, int>> lines;
    ASSERT_TRUE(parseLines(debugText(), &lines));
    ASSERT_EQ(lines.size(), size_t(taken));
    int misplaced = 0;
    for (int i = 0; i < taken; ++i)
        misplaced += lines[size_t(i)] != std::make_pair(i % 2, i);
    EXPECT_EQ(misplaced, 0);
    sxplat_debug_clear();
}

} // namespace
