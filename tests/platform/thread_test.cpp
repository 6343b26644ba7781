// CreateThread and friends, the thread handle as a waitable object, and the live counts.
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include "sxplat.h"

namespace {

// Checks thread creation, suspension, exit codes, priorities and live counts, and at the end the
// millisecond clock. Most tests pass a Probe from their own stack to probe_thread, which records
// its id and run count in atomics, waits on the gate if there is one and returns the chosen result
// as exit code. A test holds the thread back with CREATE_SUSPENDED or the gate, checks its state,
// lets it go and waits for its end. The thread uses the Probe until it returns, so the Probe must
// outlive it.
struct Probe {
    std::atomic<int> runs{0};
    std::atomic<DWORD> tid{0};
    HANDLE gate = nullptr; // the thread waits on it before returning, when set
    DWORD result = 0;
};

DWORD WINAPI probe_thread(LPVOID p)
{
    Probe *probe = static_cast<Probe *>(p);
    probe->tid = GetCurrentThreadId();
    probe->runs++;
    // The wait is limited to 10 seconds, so a gate that is never set delays the thread's end but
    // does not block it for good.
    if (probe->gate)
        WaitForSingleObject(probe->gate, 10000);
    return probe->result;
}

TEST(Thread, SuspendedStartRunsOnlyAfterResume)
{
    // The count covers the whole process, so the test compares with its starting value rather than
    // with 0.
    size_t liveBefore = sxplat_live_threads();
    Probe probe;
    probe.result = 7;
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, probe_thread, &probe, CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, GetCurrentThreadId());
    EXPECT_EQ(sxplat_live_threads(), liveBefore + 1) << "a suspended thread has not ended";
    EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
    EXPECT_EQ(probe.runs.load(), 0);
    DWORD code = 0;
    // The call succeeds for a thread that has not ended; STILL_ACTIVE in code is what tells the
    // caller so.
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    EXPECT_EQ(ResumeThread(t), 1u) << "returns the previous suspend count";
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.tid.load(), tid);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    // Resuming an ended thread is harmless and reports a suspend count of 0.
    EXPECT_EQ(ResumeThread(t), 0u);
    EXPECT_EQ(sxplat_live_threads(), liveBefore);
    CloseHandle(t);
}

TEST(Thread, RunningThreadReportsStillActive)
{
    Probe probe;
    // Manual reset and initially unset: the thread stays inside probe_thread, so the checks below
    // cannot race with its end.
    probe.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 64 * 1024, probe_thread, &probe, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ResumeThread(t), 0u) << "a running thread is not suspended";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(probe.gate);
    // The thread may still be using the gate and the probe, so its end is awaited before either
    // goes away.
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
    CloseHandle(probe.gate);
}

// The destructor writes through the pointer, so the flag turns true only if the frame holding this
// object is really unwound.
struct Unwound {
    bool *flag;
    ~Unwound() { *flag = true; }
};

// ExitThread does not return, so the guard is destroyed only by the unwinding it starts. That
// happens before the thread counts as ended, which lets the test read the flag after its wait.
void exit_from_deep_inside(bool *flag)
{
    Unwound guard{flag};
    ExitThread(42);
}

DWORD WINAPI exiting_thread(LPVOID p)
{
    exit_from_deep_inside(static_cast<bool *>(p));
    return 1; // never reached
}

TEST(Thread, ExitThreadEndsTheThreadWithItsCode)
{
    size_t liveBefore = sxplat_live_threads();
    bool unwound = false;
    HANDLE t = CreateThread(nullptr, 0, exiting_thread, &unwound, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(unwound) << "the frames ExitThread leaves are unwound";
    EXPECT_EQ(sxplat_live_threads(), liveBefore);
    CloseHandle(t);
}

TEST(Thread, ObjectGoesWhenEndedAndClosed)
{
    size_t handlesBefore = sxplat_live_handles();
    Probe probe;
    probe.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, probe_thread, &probe, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(CloseHandle(t)) << "closing does not end the thread";
    // Taken while the gate still holds the thread, so the thread is included and the count must
    // fall by one after SetEvent.
    size_t live = sxplat_live_threads();
    EXPECT_GE(live, 1u);
    SetEvent(probe.gate);
    // With its handle closed the thread cannot be waited on, so the live count is polled instead,
    // up to 10000 times with a 1 ms sleep, which also keeps probe in scope while the thread ends.
    for (int i = 0; i < 10000 && sxplat_live_threads() == live; ++i)
        Sleep(1);
    EXPECT_EQ(sxplat_live_threads(), live - 1);
    CloseHandle(probe.gate);
    EXPECT_EQ(sxplat_live_handles(), handlesBefore);
}

TEST(Thread, BadArgumentsAndHandles)
{
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A valid handle of the wrong kind: the thread calls below must refuse an event, not just a
    // meaningless value.
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD code;
    SetLastError(0);
    // ResumeThread returns a suspend count, where 0 is a normal answer, so failure is the largest
    // DWORD.
    EXPECT_EQ(ResumeThread(ev), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(ev, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(ev, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(ev);

    Probe probe;
    // Suspended, so the thread cannot end while its priority is being changed.
    HANDLE t = CreateThread(nullptr, 0, probe_thread, &probe, CREATE_SUSPENDED, nullptr);
    const int good[] = {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST,
                        THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST};
    for (int p : good)
        EXPECT_TRUE(SetThreadPriority(t, p)) << p;
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(t, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(t, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A suspended thread would never end by itself, and it still has to read probe, so it is
    // resumed and awaited before the test returns.
    ResumeThread(t);
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
}

TEST(Time, MonotonicMillisecondsAndProcessId)
{
    DWORD t0 = timeGetTime();
    Sleep(20);
    // For example, a start at 4294967290 and an end at 14 still give 20.
    DWORD elapsed = timeGetTime() - t0; // unsigned difference survives the wrap at 2^32
    EXPECT_GE(elapsed, 20u);
    EXPECT_LT(elapsed, 60000u);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

} // namespace
