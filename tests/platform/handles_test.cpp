// Handle values, closing, the live-handle count and the per-thread last error.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "sxplat.h"

namespace {

HANDLE make_event() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

TEST(Handles, ValuesAreSmallNonZeroAndDistinct)
{
    size_t before = sxplat_live_handles();
    std::vector<HANDLE> hs;
    std::set<uintptr_t> seen;
    for (int i = 0; i < 200; ++i) {
        HANDLE h = i % 2 ? make_event() : CreateMutexA(nullptr, FALSE, nullptr);
        ASSERT_NE(h, nullptr);
        uintptr_t v = reinterpret_cast<uintptr_t>(h);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_LT(v, uintptr_t{1} << 31);
        EXPECT_TRUE(seen.insert(v).second) << "handle value handed out twice";
        hs.push_back(h);
    }
    EXPECT_EQ(sxplat_live_handles(), before + 200);
    for (HANDLE h : hs)
        EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(sxplat_live_handles(), before);
}

TEST(Handles, BadHandlesFailToClose)
{
    HANDLE h = make_event();
    ASSERT_TRUE(CloseHandle(h));
    const HANDLE bad[] = {h, nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(uintptr_t{3}),
                          reinterpret_cast<HANDLE>(uintptr_t{0x7ffffff0})};
    for (HANDLE b : bad) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(b)) << b;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << b;
    }
}

TEST(Handles, ClosedValueIsNotReusedAtOnce)
{
    // A stale handle must fail, not reach whatever object was made next.
    HANDLE old = make_event();
    ASSERT_TRUE(CloseHandle(old));
    HANDLE fresh = make_event();
    EXPECT_NE(fresh, old);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(old));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
}

TEST(Handles, StaleHandleFailsEvenWhereItsSlotIsUsedAgain)
{
    // More handles than the table holds are made after the close, so that one of them takes
    // the closed handle's place; the stale handle still reaches none of them.
    HANDLE old = make_event();
    ASSERT_TRUE(CloseHandle(old));
    for (int i = 0; i < 70000; ++i) {
        HANDLE fresh = make_event();
        ASSERT_NE(fresh, nullptr);
        ASSERT_NE(fresh, old) << "a closed value came back after " << i << " handles";
        SetLastError(0);
        ASSERT_FALSE(SetEvent(old));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        ASSERT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
        ASSERT_TRUE(CloseHandle(fresh));
    }
}

TEST(Handles, ConcurrentCreateAndCloseKeepTheCount)
{
    size_t before = sxplat_live_handles();
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t) {
        ts.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                HANDLE h = make_event();
                if (!h || !SetEvent(h) || WaitForSingleObject(h, 0) != WAIT_OBJECT_0 || !CloseHandle(h))
                    ADD_FAILURE() << "iteration " << i;
            }
        });
    }
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(sxplat_live_handles(), before);
}

TEST(LastError, IsPerThreadAndSurvivesSuccess)
{
    SetLastError(1234);
    std::thread([] {
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(77);
        EXPECT_EQ(GetLastError(), 77u);
    }).join();
    EXPECT_EQ(GetLastError(), 1234u);

    // Calls that succeed and document nothing about the last error leave it alone.
    HANDLE ev = make_event();
    SetLastError(4321);
    EXPECT_TRUE(SetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(ev));
    EXPECT_TRUE(CloseHandle(ev));
    EXPECT_EQ(GetLastError(), 4321u);
}

TEST(KernelReference, OutlivesTheHandle)
{
    EXPECT_EQ(sxplat_ref_object(nullptr), nullptr);
    EXPECT_EQ(sxplat_ref_object(INVALID_HANDLE_VALUE), nullptr);

    size_t before = sxplat_live_handles();
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SxObject *obj = sxplat_ref_object(ev);
    ASSERT_NE(obj, nullptr);
    // The driver's signal reaches whoever waits on the caller's handle.
    EXPECT_TRUE(sxplat_object_set_event(obj));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    // After the caller's close the object is still there for the driver (the sanitizer build
    // sees a use after free or a leak if the count is wrong).
    EXPECT_TRUE(CloseHandle(ev));
    EXPECT_EQ(sxplat_live_handles(), before);
    EXPECT_TRUE(sxplat_object_set_event(obj));
    EXPECT_TRUE(sxplat_object_set_event(obj));
    sxplat_unref_object(obj);

    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    SxObject *mobj = sxplat_ref_object(m);
    ASSERT_NE(mobj, nullptr);
    EXPECT_FALSE(sxplat_object_set_event(mobj));
    EXPECT_FALSE(sxplat_object_set_event(nullptr));
    sxplat_unref_object(mobj);
    sxplat_unref_object(nullptr);
    CloseHandle(m);
}

} // namespace
