// WaitForSingleObject / WaitForMultipleObjects results.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sxplat.h"

namespace {

// Checks what waits on event handles return: the index reported, which auto-reset event loses its
// signal, how long a timeout lasts and the error left by a failed wait. SetUp fills ev with three
// unsignalled manual-reset events and TearDown closes them, so a test starts from the same state
// whatever ran before. The tests signal these events or create handles of their own, call a wait
// and compare its result. Where a failure is expected, the last error is set to 0 first, so that
// an old value cannot pass for a new one.
class Wait : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The loop variable is a reference because the new handles must land in ev itself. TRUE,
        // FALSE means manual reset and not signalled; a wait leaves such an event as it is, so one
        // state can be waited on twice.
        for (HANDLE &h : ev)
            h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override
    {
        for (HANDLE h : ev)
            CloseHandle(h);
    }
    HANDLE ev[3];
};

TEST_F(Wait, LowestSignalledIndexWins)
{
    struct Case {
        bool set[3];
        DWORD result;
    };
    const Case cases[] = {
        {{false, false, false}, WAIT_TIMEOUT},      {{false, false, true}, WAIT_OBJECT_0 + 2},
        {{false, true, true}, WAIT_OBJECT_0 + 1}, {{true, true, true}, WAIT_OBJECT_0},
        {{true, false, true}, WAIT_OBJECT_0},
    };
    for (const Case &c : cases) {
        // The events keep their state from the case before, so each one is set or reset
        // explicitly. After {true, true, true}, for example, ev[1] has to be reset for {true,
        // false, true}.
        for (int i = 0; i < 3; ++i)
            c.set[i] ? SetEvent(ev[i]) : ResetEvent(ev[i]);
        EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), c.result);
        // The same state with a timeout that may block must give the same answer as the plain poll
        // above.
        EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 5), c.result);
    }
}

TEST_F(Wait, AutoResetConsumedOnlyWhereTheWaitWasSatisfied)
{
    HANDLE a = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[] = {a, b};
    // Both events are signalled and the lower index wins, which resets a alone. The second call
    // then finds only b and returns index 1, and the third finds neither.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1) << "b kept its signal";
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(Wait, TimeoutWaitsAtLeastItsTime)
{
    DWORD t0 = timeGetTime();
    EXPECT_EQ(WaitForSingleObject(ev[0], 30), WAIT_TIMEOUT);
    // The unsigned difference stays right even if the millisecond counter wraps between the two
    // readings. Only a lower bound is checked, since a busy machine may wake the thread late.
    EXPECT_GE(timeGetTime() - t0, 30u);
    t0 = timeGetTime();
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 30), WAIT_TIMEOUT);
    EXPECT_GE(timeGetTime() - t0, 30u);
}

TEST_F(Wait, BadHandlesAndArguments)
{
    // Created signalled, so a wait that still reached the event would return WAIT_OBJECT_0 instead
    // of failing.
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    const HANDLE bad[] = {closed, nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(uintptr_t{0x4444})};
    for (HANDLE b : bad) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetEvent(ev[0]); // a signalled good handle does not hide a bad one
        HANDLE mixed[] = {ev[0], b};
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // One entry more than the limit, so the larger count below still describes memory that the
    // vector owns.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, ev[0]);
    const DWORD counts[] = {0, MAXIMUM_WAIT_OBJECTS + 1};
    for (DWORD n : counts) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(n, many.data(), FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // Waiting for all of several objects is outside the subset.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, ev, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // With a single handle, waiting for all and waiting for one are the same, so TRUE is accepted.
    // ev[0] is still signalled from the loop above.
    EXPECT_EQ(WaitForMultipleObjects(1, ev, TRUE, 0), WAIT_OBJECT_0);
}

TEST_F(Wait, SignalFromAnotherThreadWakesAnInfiniteWait)
{
    std::vector<HANDLE> hs;
    for (int i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i)
        hs.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::thread t([&] {
        // The pause lets the main thread reach its wait first. If it does not, the auto-reset
        // event keeps its signal until the wait takes it.
        Sleep(10);
        SetEvent(hs.back());
    });
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, hs.data(), FALSE, INFINITE),
              WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
    // The thread uses hs by reference, so it must end before the handles are closed.
    t.join();
    for (HANDLE h : hs)
        CloseHandle(h);
}

TEST_F(Wait, FileHandlesAreNotWaitable)
{
    // The one callback given stores a null file pointer and returns 0, which is enough for
    // CreateFileA below to succeed. The handle is therefore open and valid, and the wait fails
    // because of its kind.
    static const SxDeviceOps ops = {[](void *, const char *, DWORD, void **f) -> DWORD {
                                        *f = nullptr;
                                        return 0;
                                    },
                                    nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(sxplat_register_driver("waitdev", &ops, nullptr), 0);
    HANDLE f = CreateFileA("\\\\.\\waitdev0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(f, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(f);
    sxplat_unregister_driver("waitdev");
}

} // namespace
