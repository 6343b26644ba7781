// Mutexes in one process: ownership, recursion, hand-over, abandonment; named mutexes;
// critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "object_files.h"
#include "sxplat.h"

namespace {

// Takes, releases and abandons mutexes and compares what the owner and other threads see. An owner
// can take its mutex again, so whether it is held has to be asked from another thread: this helper
// starts one, tries the wait, releases what it got so that nothing is left abandoned, and returns
// the result. Tests of named mutexes also count the files behind the names, which must be back to
// zero after the last handle closes, so a handle left open would upset later tests. The critical
// section test checks recursion and exclusion the same way, with a second thread.
DWORD wait_on_other_thread(HANDLE h, DWORD ms)
{
    DWORD r = 0;
    std::thread([&] {
        r = WaitForSingleObject(h, ms);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0)
            ReleaseMutex(h);
    }).join();
    return r;
}

TEST(Mutex, OwnershipAndRecursion)
{
    // Creating it as owner counts as one hold, so the second take below needs two releases in all.
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(wait_on_other_thread(m, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the owner takes it again";
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(wait_on_other_thread(m, 0), WAIT_TIMEOUT) << "still held once";
    EXPECT_TRUE(ReleaseMutex(m));
    SetLastError(0);
    // Both holds are gone, so the former owner is refused like a stranger.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(wait_on_other_thread(m, 0), WAIT_OBJECT_0);
    CloseHandle(m);
}

TEST(Mutex, ReleaseByAnotherThreadIsRefused)
{
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // The handle works in any thread, but ownership belongs to the thread that waited.
    std::thread([m] {
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(m);
}

TEST(Mutex, ReleaseHandsItToTheWaiter)
{
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    std::atomic<DWORD> result{0};
    std::atomic<bool> released{false};
    std::thread t([&] {
        result = WaitForSingleObject(m, 10000);
        released = ReleaseMutex(m) != FALSE; // only an owner may
    });
    // Lets the waiter block first. If it comes late it finds the mutex free, and the checks still
    // hold.
    Sleep(10);
    EXPECT_TRUE(ReleaseMutex(m));
    t.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_TRUE(released.load());
    CloseHandle(m);
}

// Ends while still holding the mutex and passes the result of the wait out as the exit code.
DWORD WINAPI take_and_return(LPVOID p)
{
    return WaitForSingleObject(static_cast<HANDLE>(p), 0);
}

TEST(Mutex, OwnerEndingWithoutReleaseAbandonsIt)
{
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    // A thread of CreateThread and a thread of the C++ library both abandon what they hold.
    HANDLE t = CreateThread(nullptr, 0, take_and_return, m, 0, nullptr);
    // The waits of 0 ms below leave no slack: the mutex has to count as abandoned by the time the
    // thread's handle is signalled.
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    // Starts at 1 because the expected WAIT_OBJECT_0 is 0, so a failed read of the exit code would
    // show.
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m)) << "an abandoned mutex is owned by whoever was told";
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is told once";
    EXPECT_TRUE(ReleaseMutex(m));

    std::thread([m] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[] = {ev, m};
    // The event at index 0 is not signalled, so the wait ends through index 1, and the result
    // carries that index on top of WAIT_ABANDONED_0.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(ev);
    CloseHandle(m);
}

TEST(Mutex, WaiterBlockedOnAnEndingOwnerGetsAbandoned)
{
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread owner([m, ev] {
        EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
        WaitForSingleObject(ev, 10000); // hold it until told to end
    });
    // Polls until the owner really holds the mutex; otherwise the wait below could get it first. A
    // probe that succeeds releases it again, so the owner still gets its turn.
    while (wait_on_other_thread(m, 0) != WAIT_TIMEOUT)
        Sleep(1);
    // A thread of its own, since this one is blocked in the wait below when the owner is told to
    // end.
    std::thread ender([ev] {
        Sleep(10);
        SetEvent(ev);
    });
    EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m));
    owner.join();
    ender.join();
    CloseHandle(ev);
    CloseHandle(m);
}

// The process id keeps runs at the same time apart, and the tag keeps the tests of one run apart.
std::string unique_name(const char *tag)
{
    return std::string("sxplat-test-") + tag + "-" + std::to_string(GetCurrentProcessId());
}

TEST(NamedMutex, SecondCreateSharesTheObjectWithoutTakingIt)
{
    std::string name = unique_name("share");
    // The last error tells a new object from an existing one, so the leftover 99 has to become 0
    // here.
    SetLastError(99);
    HANDLE a = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(namespace_files(), 1) << "one file for the name, where the checks for none look";
    ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);

    SetLastError(0);
    // Asks for ownership, but the object exists already, so the request is ignored and only the
    // last error tells the caller.
    HANDLE b = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    std::thread([b] {
        // Not owned by the second create: this thread is refused, the first owner keeps it.
        EXPECT_FALSE(ReleaseMutex(b));
        // The main thread took it through the first handle, so it is busy through this one too.
        EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    }).join();

    HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(c, nullptr);
    // Taken through a and released through c: ownership goes with the thread and the object, not
    // the handle.
    EXPECT_TRUE(ReleaseMutex(c)) << "one object behind all three handles";
    EXPECT_EQ(wait_on_other_thread(c, 0), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(c);

    SetLastError(0);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr) << "gone with its last handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(namespace_files(), 0) << "its file is removed";
}

TEST(NamedMutex, CreateWithInitialOwner)
{
    std::string name = unique_name("owner");
    HANDLE m = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(wait_on_other_thread(m, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(wait_on_other_thread(m, 0), WAIT_OBJECT_0);
    // Named mutexes stand alone in waits: their cross-process lock is not waited on with others.
    HANDLE ev = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE both[] = {ev, m};
    SetLastError(0);
    // The event is signalled and would satisfy the wait, yet the call is refused because of the
    // named mutex beside it.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(ev);
    CloseHandle(m);
}

TEST(NamedMutex, AbandonedByAThreadOfThisProcess)
{
    std::string name = unique_name("abandon");
    HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
    std::thread([m] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(NamedMutex, NamesAreOpaque)
{
    // Separators, dots and escape characters neither reach the file system as paths nor
    // make two names meet.
    const char *names[] = {"a/b", "a%2Fb", "../x", "Global\\x", "x y", "A", "a", ".", "%"};
    HANDLE hs[sizeof names / sizeof names[0]];
    // The handles stay open together, so two names that meet would show as ERROR_ALREADY_EXISTS.
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        SetLastError(99);
        hs[i] = CreateMutexA(nullptr, FALSE, names[i]);
        ASSERT_NE(hs[i], nullptr) << names[i];
        EXPECT_EQ(GetLastError(), 0u) << names[i] << " met another name";
    }
    for (HANDLE h : hs)
        CloseHandle(h);

    std::string longName(MAX_PATH, 'n');
    HANDLE l = CreateMutexA(nullptr, FALSE, longName.c_str());
    EXPECT_NE(l, nullptr) << "a name of MAX_PATH characters";
    SetLastError(0);
    // Finds the first object again, so the longest name still leads to one place.
    HANDLE again = CreateMutexA(nullptr, FALSE, longName.c_str());
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
    CloseHandle(l);
    EXPECT_EQ(namespace_files(), 0);
    SetLastError(0);
    // One character over the limit is refused rather than cut, which would make it meet the name
    // above.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, (longName + "x").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CriticalSection, RecursiveAndExclusive)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // Two enters and one leave keep the section held, which the second thread has to notice.
    LeaveCriticalSection(&cs);
    std::atomic<bool> got{false};
    std::thread t([&] {
        EnterCriticalSection(&cs);
        got = true;
        LeaveCriticalSection(&cs);
    });
    Sleep(20);
    EXPECT_FALSE(got.load()) << "held once more by this thread";
    LeaveCriticalSection(&cs);
    t.join();
    EXPECT_TRUE(got.load());

    // A plain variable guarded only by the section: a lost update would leave it below 4 * 20000 =
    // 80000.
    long counter = 0;
    std::thread workers[4];
    for (auto &w : workers) {
        w = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(counter, 80000);
    // Deleted only after the threads have been joined, so none can still be inside it.
    DeleteCriticalSection(&cs);
}

} // namespace
