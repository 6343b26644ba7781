// The analyzer's operating-system layer: waits on its events, the destroy of empty objects and
// a thread that is cancelled at its own test point and joined.
#include <gtest/gtest.h>

#include <atomic>

#include "common/wait_until.h"
#include "diag_os.h"
#include "sxplat.h"

namespace {

// A limit of 0 tests the event without blocking, a positive one blocks for at most that many
// milliseconds, and -1 sets no limit. In the results 0 means signalled and 1 means the time ran
// out, so a 1 is an ordinary outcome here and not an error.
TEST(OsLayer, EventWaitsTestOrBlock)
{
    os_event ev = 0;
    ASSERT_EQ(0, os_event_init(&ev));
    EXPECT_EQ(1, os_event_timedwait(&ev, 0)) << "not signalled at creation";
    EXPECT_EQ(1, os_event_timedwait(&ev, 20));
    ASSERT_EQ(0, os_event_set(&ev));
    EXPECT_EQ(0, os_event_timedwait(&ev, 0));
    EXPECT_EQ(0, os_event_timedwait(&ev, -1)) << "manual reset: still signalled";
    EXPECT_EQ(0, os_event_wait(&ev)) << "the wait without a limit";
    ASSERT_EQ(0, os_event_reset(&ev));
    EXPECT_EQ(1, os_event_timedwait(&ev, 0));
    EXPECT_EQ(0, os_event_destroy(&ev));
    // The destroy clears the caller's handle through the pointer, which turns the object back into
    // the empty one that the next test shows being refused.
    EXPECT_EQ(nullptr, ev);
}

TEST(OsLayer, EmptyObjectsAreRefused)
{
    os_event ev = 0;
    os_mutex mx = 0;
    EXPECT_EQ(-1, os_event_destroy(&ev));
    EXPECT_EQ(-1, os_mutex_destroy(&mx));
    EXPECT_EQ(-1, os_event_set(&ev));
    EXPECT_EQ(-1, os_event_reset(&ev));
    EXPECT_EQ(-1, os_mutex_lock(nullptr));
    EXPECT_EQ(-1, os_mutex_unlock(nullptr));
}

TEST(OsLayer, MutexLockAndUnlock)
{
    os_mutex mx = 0;
    ASSERT_EQ(0, os_mutex_init(&mx));
    EXPECT_EQ(0, os_mutex_lock(&mx));
    EXPECT_EQ(0, os_mutex_unlock(&mx));
    // The mutex still exists, so this is 1, the failed release, and not the -1 given for an object
    // that is missing.
    EXPECT_EQ(1, os_mutex_unlock(&mx)) << "not owned any more";
    EXPECT_EQ(0, os_mutex_destroy(&mx));
}

std::atomic<int> passes{0};

DWORD WINAPI spinUntilCancelled(LPVOID arg)
{
    os_thread* self = static_cast<os_thread*>(arg);
    for (;;) {
        // The loop has no other way out, so a cancel takes effect here, at the start of a pass and
        // before the count goes up.
        os_thread_testcancel(self);
        passes++;
        Sleep(1);
    }
}

TEST(ThreadedOsLayer, ACancelledThreadEndsAtItsTestAndIsJoined)
{
    // Both counts are taken before the thread exists, so that equal counts after the join show
    // that the thread and its handle are gone.
    size_t threads = sxplat_live_threads(), handles = sxplat_live_handles();
    os_thread t = {};
    t.cancel = 1; // creation clears it before the thread runs
    passes = 0;
    ASSERT_EQ(0, os_thread_create(&t, spinUntilCancelled, &t));
    ASSERT_NE(nullptr, t.thread);
    // Three passes mean that the test point was crossed at least three times without ending the
    // thread, so the 1 left in the cancel field was really cleared.
    EXPECT_TRUE(sxtestWaitUntil([] { return passes.load() >= 3; }));
    EXPECT_EQ(0, os_thread_cancel(&t));
    EXPECT_EQ(0, os_thread_join(&t));
    EXPECT_EQ(nullptr, t.thread);
    int after = passes.load();
    // A thread that was still running would add about one pass a millisecond, so 5 ms are enough
    // for it to show in the count.
    Sleep(5);
    EXPECT_EQ(after, passes.load());
    EXPECT_EQ(threads, sxplat_live_threads());
    EXPECT_EQ(handles, sxplat_live_handles());
}

} // namespace
