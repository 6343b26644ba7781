// Windows and posted messages.
#include <gtest/gtest.h>

#include <thread>

#include "sxplat.h"

namespace {

// Checks window handles and the queue that posts to them go into. The windows share one queue:
// PostMessageA appends to it and sxplat_take_message removes the oldest entry, waiting up to the
// given time for one. The queue outlives a single test, so the tests that fill it clear it first.
TEST(Window, PostedMessagesArriveInOrder)
{
    sxplat_clear_messages();
    HWND w = sxplat_window_create();
    HWND other = sxplat_window_create();
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w, other);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_TRUE(PostMessageA(w, 0x43E2, 17, 32000));
    EXPECT_TRUE(PostMessageA(other, 0x43E2, 18, 32006));
    // The count covers both windows, one post each.
    EXPECT_EQ(sxplat_pending_messages(), 2u);
    SxPostedMessage m{};
    ASSERT_EQ(sxplat_take_message(&m, 0), 1);
    EXPECT_EQ(m.wnd, w);
    EXPECT_EQ(m.msg, 0x43E2u);
    EXPECT_EQ(m.wParam, 17u);
    EXPECT_EQ(m.lParam, 32000);
    ASSERT_EQ(sxplat_take_message(&m, 0), 1);
    EXPECT_EQ(m.wnd, other);
    // An empty queue gives 0 once the 10 ms have passed.
    EXPECT_EQ(sxplat_take_message(&m, 10), 0) << "nothing left";
    sxplat_window_destroy(w);
    sxplat_window_destroy(other);
}

TEST(Window, PostsToMissingWindowsFail)
{
    HWND w = sxplat_window_create();
    sxplat_window_destroy(w);
    // One handle was valid until just now, the other is a bare number; both must be refused in the
    // same way.
    const HWND missing[] = {w, reinterpret_cast<HWND>(uintptr_t{0x1234})};
    for (HWND m : missing) {
        EXPECT_FALSE(IsWindow(m));
        SetLastError(0);
        EXPECT_FALSE(PostMessageA(m, 1, 2, 3));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
    EXPECT_FALSE(IsWindow(nullptr));
    // No window: the post goes to the thread's own queue as on Win32, not to the windows here.
    EXPECT_TRUE(PostMessageA(nullptr, 1, 2, 3));
    // Neither the refused posts nor the one without a window may have entered this queue.
    EXPECT_EQ(sxplat_pending_messages(), 0u);
}

TEST(Window, TakeWaitsForAPostFromAnotherThread)
{
    sxplat_clear_messages();
    HWND w = sxplat_window_create();
    std::thread t([w] {
        Sleep(10);
        PostMessageA(w, 5, 6, 7);
    });
    SxPostedMessage m{};
    // A post made before this call would wait in the queue, so the result does not depend on which
    // thread is faster.
    EXPECT_EQ(sxplat_take_message(&m, INFINITE), 1);
    EXPECT_EQ(m.msg, 5u);
    t.join();
    sxplat_window_destroy(w);
}

TEST(Window, QueueHasTheWin32Limit)
{
    sxplat_clear_messages();
    HWND w = sxplat_window_create();
    int accepted = 0;
    // The bound of 20000 ends the loop should no post be refused. The refused post is not counted,
    // so accepted holds the number that went in, and the last error comes from that refused call.
    while (accepted < 20000 && PostMessageA(w, 1, 0, 0))
        ++accepted;
    EXPECT_EQ(accepted, 10000);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    sxplat_clear_messages();
    EXPECT_EQ(sxplat_pending_messages(), 0u);
    // Clearing the queue makes room again, so the limit is on what is pending and not on the total
    // posted.
    EXPECT_TRUE(PostMessageA(w, 1, 0, 0));
    sxplat_clear_messages();
    sxplat_window_destroy(w);
}

} // namespace
