/* The library's shutdown when it is unloaded: dlclose while the process goes on shuts it
 * down (as an unload on Windows does); the end of the process does not. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "host_library.h"

namespace {

/* ExitDriver's last step in the debug output. */
const char kShutdownLine[] = "timeDomainDeleteAll: All domains deleted\n";

TEST(HostUnload, DlcloseWhileRunningShutsTheLibraryDown)
{
    carddrv_install_default();
    HostLibrary lib;
    ASSERT_TRUE(lib.load());
    uint32_t count = 0;
    ASSERT_EQ(0, lib.canifEnumHardwareEx(&count));
    sxplat_debug_clear();
    lib.unload();
    EXPECT_EQ(kShutdownLine, debugText());
    EXPECT_EQ(0u, carddrv_open_devices());

    /* Loaded again, it starts from scratch. */
    ASSERT_TRUE(lib.load());
    ASSERT_EQ(0, lib.canifEnumHardwareEx(&count));
    EXPECT_EQ(2u, count);
    lib.unload();
}

TEST(HostUnload, DlcloseEndsAReaderWaitingWithoutATimeLimit)
{
    // The usual end of a host: its reader thread waits in the library, and the library is
    // unloaded. The wait ends before the library's code goes, with canERR_NOT_INITIALISED.
    carddrv_install_default();
    const size_t threads = sxplat_live_threads();
    HostLibrary lib;
    ASSERT_TRUE(lib.load());
    PFN_canifOpenInternal open = nullptr;
    PFN_canifReadSync readSync = nullptr;
    lib.resolve(open, "canifOpenInternal");
    lib.resolve(readSync, "canifReadSync");
    ASSERT_NE(nullptr, open);
    ASSERT_NE(nullptr, readSync);
    uint32_t count = 0;
    ASSERT_EQ(0, lib.canifEnumHardwareEx(&count));
    int32_t h = open(0, 1, 0, 0);
    ASSERT_GE(h, 0);
    std::atomic<int32_t> result{1};
    const uint32_t mask = carddrv_log_mask();
    carddrv_log_set_mask(mask | CARDDRV_LOG_IO);
    carddrv_log_clear();
    std::thread reader([&] { result = readSync(h, 0xFFFFFFFFu); });
    // Inside its wait once it has looked at the device, waited a slice and looked again.
    auto reads = [] {
        long first = carddrv_log_find(CARDDRV_OP_READ, 0, 0);
        return first >= 0 && carddrv_log_find(CARDDRV_OP_READ, 0, size_t(first) + 1) >= 0;
    };
    for (int i = 0; i < 10000 && !reads(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(reads());
    lib.unload();
    carddrv_log_set_mask(mask);
    reader.join();
    EXPECT_EQ(canERR_NOT_INITIALISED, result.load());
    EXPECT_EQ(0u, carddrv_open_devices());
    EXPECT_EQ(threads, sxplat_live_threads());
}

TEST(HostUnload, DlcloseOfAnUnstartedLibraryDoesNothing)
{
    HostLibrary lib;
    ASSERT_TRUE(lib.load());
    sxplat_debug_clear();
    lib.unload();
    EXPECT_EQ("", debugText());
}

} // namespace

/* The child process of HostUnload.ProcessEnd* (tests/host/main.cpp starts it for
 * "--host-unload-child MODE"): start the library, then end the process with the library still
 * loaded ("exit"), or unload it first ("dlclose"). Not a test of its own, so that no run of the
 * suite reports it. */
int hostUnloadChildMain(const char *mode)
{
    void *handle = dlopen(SXLINK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        fprintf(stderr, "child: dlopen: %s\n", dlerror());
        return 1;
    }
    auto enumerate = reinterpret_cast<PFN_canifEnumHardwareEx>(dlsym(handle, "canifEnumHardwareEx"));
    uint32_t count = 0;
    if (enumerate == nullptr || enumerate(&count) != 0) {
        fprintf(stderr, "child: canifEnumHardwareEx failed\n");
        return 1;
    }
    fprintf(stderr, "child: started, %u channels\n", count);
    if (strcmp(mode, "dlclose") == 0) {
        dlclose(handle);
    }
    return 0;
}

namespace {

/* The child's standard error: the library's debug output (mirrored by SXLINK_DEBUG) and
 * the child's own lines. */
std::string runChild(const char *mode, int *status)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        ADD_FAILURE() << "readlink /proc/self/exe";
        return "";
    }
    self[n] = '\0';
    std::string cmd = std::string("SXLINK_DEBUG=1 '") + self + "' --host-unload-child " + mode + " 2>&1 >/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "popen";
        return "";
    }
    std::string out;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, got);
    }
    *status = pclose(p);
    return out;
}

TEST(HostUnload, ProcessEndLeavesTheLibraryAlone)
{
    int status = -1;
    std::string err = runChild("exit", &status);
    EXPECT_EQ(0, status) << err;
    ASSERT_NE(std::string::npos, err.find("child: started, 2 channels")) << err;
    ASSERT_NE(std::string::npos, err.find("InitDriver() finished.")) << "debug output is mirrored:\n" << err;
    EXPECT_EQ(std::string::npos, err.find(kShutdownLine)) << err;
}

TEST(HostUnload, ProcessThatUnloadsFirstShutsDown)
{
    int status = -1;
    std::string err = runChild("dlclose", &status);
    EXPECT_EQ(0, status) << err;
    ASSERT_NE(std::string::npos, err.find("child: started, 2 channels")) << err;
    EXPECT_NE(std::string::npos, err.find(kShutdownLine)) << err;
}

} // namespace
