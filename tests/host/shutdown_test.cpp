/* Shutting the library down while the host still has channels open: every device, thread and
 * handle an open made is released, and the handle exports answer as before start-up. */
#include "common/wait_until.h"
#include "host_library.h"

namespace {

struct OpenExports {
    PFN_canifOpenInternal open = nullptr;
    PFN_canifClose close = nullptr;
};

OpenExports resolveOpen(const HostLibrary &lib)
{
    OpenExports ex;
    ex.open = reinterpret_cast<PFN_canifOpenInternal>(dlsym(lib.handle, "canifOpenInternal"));
    ex.close = reinterpret_cast<PFN_canifClose>(dlsym(lib.handle, "canifClose"));
    EXPECT_NE(nullptr, ex.open);
    EXPECT_NE(nullptr, ex.close);
    return ex;
}

class HostShutdown : public HostTest {};

TEST_F(HostShutdown, UnloadLibraryReleasesOpenHandles)
{
    OpenExports ex = resolveOpen(lib);
    ASSERT_NE(nullptr, ex.open);
    uint32_t count = 0;
    ASSERT_EQ(0, lib.canifEnumHardwareEx(&count));
    size_t handles = sxplat_live_handles();
    size_t threads = sxplat_live_threads();

    int32_t h0 = ex.open(0, 100, 0, 0);
    int32_t h1 = ex.open(1, 101, 0, 0);
    ASSERT_EQ(0, h0);
    ASSERT_EQ(1, h1);
    EXPECT_EQ(2u, carddrv_open_devices());
    EXPECT_GT(sxplat_live_threads(), threads);
    /* The driver of the default card is version 5.51. */
    EXPECT_EQ(1, lib.canifProbeVersion(h0, 5, 51, 0, 0));
    EXPECT_EQ(0, lib.canifProbeVersion(h0, 5, 52, 0, 0));

    EXPECT_EQ(0, lib.canifUnloadLibrary());
    EXPECT_EQ(0u, carddrv_open_devices());
    EXPECT_EQ(threads, sxplat_live_threads());
    EXPECT_EQ(handles, sxplat_live_handles());
    EXPECT_EQ(canERR_NOT_INITIALISED, ex.close(h0));
    EXPECT_EQ(0, lib.canifProbeVersion(h0, 5, 51, 0, 0));

    /* Started again, the handle table is empty: the first open gets handle 0 again. */
    ASSERT_EQ(0, lib.canifEnumHardwareEx(&count));
    EXPECT_EQ(canERR_INVALID_HANDLE, ex.close(h1));
    int32_t again = ex.open(1, 102, 0, 0);
    EXPECT_EQ(0, again);
    EXPECT_EQ(0, ex.close(again));
}

TEST_F(HostShutdown, DlcloseReleasesOpenHandles)
{
    OpenExports ex = resolveOpen(lib);
    ASSERT_NE(nullptr, ex.open);
    uint32_t count = 0;
    ASSERT_EQ(0, lib.canifEnumHardwareEx(&count));
    size_t handles = sxplat_live_handles();
    size_t threads = sxplat_live_threads();
    ASSERT_EQ(0, ex.open(0, 100, 0, 0));
    EXPECT_EQ(1u, carddrv_open_devices());

    lib.unload();
    EXPECT_EQ(0u, carddrv_open_devices());
    EXPECT_EQ(handles, sxplat_live_handles());
    /* The notification thread has left the library; the unload may hold its very end back
     * until the unload is over. */
    sxtestWaitUntil([&] { return sxplat_live_threads() == threads; });
    EXPECT_EQ(threads, sxplat_live_threads());
}

} // namespace
