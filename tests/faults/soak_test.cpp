/* Soak: thousands of cycles of the whole road (start-up, open, bus on, traffic both ways, bus off,
 * close, unload) leave the process as they found it: the platform's live handles and threads,
 * the driver's open devices, and the process's own descriptors and threads. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>

#include <algorithm>
#include <cstdint>

#include "carddrv.h"
#include "common/descriptors.h"
#include "common/wait_until.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace {

size_t entriesOf(const char *dir)
{
    size_t n = 0;
    DIR *d = opendir(dir);
    if (d == nullptr) {
        return 0;
    }
    while (readdir(d) != nullptr) {
        n++;
    }
    closedir(d);
    return n;
}

constexpr uint32_t kCycles = 2000;
constexpr uint32_t kFramesEachWay = 4;
constexpr uint32_t kActivate = 0x80002048u, kOpenMode = 0x80002914u;

/* The other node of the bus: channel 1's device opened beside the library, as another program
 * would, and kept through every cycle. */
HANDLE otherNode()
{
    HANDLE h = CreateFileA("\\\\.\\sxpcie0b.init", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    uint8_t mode[48] = {1, 0, 0, 0, 1}; // CAN FD, set
    DWORD n = 0;
    EXPECT_TRUE(DeviceIoControl(h, kOpenMode, mode, sizeof mode, mode, sizeof mode, &n, nullptr));
    EXPECT_TRUE(DeviceIoControl(h, kActivate, nullptr, 0, nullptr, 0, &n, nullptr));
    return h;
}

/* A classic frame as the other node writes it: tag 10, no acknowledgement asked. */
void sendFromOther(HANDLE h, uint32_t id, uint8_t fill)
{
    uint8_t r[22] = {10};
    memcpy(r + 8, &id, 4);
    r[13] = 8;
    memset(r + 14, fill, 8);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, r, sizeof r, &n, nullptr));
}

/* What the other node received: frame records (tag 1) counted, the rest read and dropped. */
uint32_t framesAt(HANDLE h)
{
    uint8_t r[22];
    DWORD n = 0;
    uint32_t frames = 0;
    while (ReadFile(h, r, sizeof r, &n, nullptr) && n == sizeof r) {
        frames += r[0] == 1;
    }
    return frames;
}

TEST(Soak, TheRoadInCyclesLeavesNothingBehind)
{
    canifUnloadLibrary();
    carddrv_install_default();
    const size_t handles = sxplat_live_handles();
    const size_t threads = sxplat_live_threads();
    // One cycle first, so that what the platform and the driver start once (and keep) is there
    // before the process is counted. The library's threads are detached: one whose end the unload
    // waited for may still be leaving the kernel as the next cycle begins, so the least count of
    // the process's threads at a cycle's start is the settled one.
    int fds = 0;
    size_t tasks = SIZE_MAX;
    HANDLE other = otherNode();

    for (uint32_t cycle = 0; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        if (cycle == 1) {
            fds = openDescriptors();
        }
        if (cycle >= 1) {
            tasks = std::min(tasks, entriesOf("/proc/self/task"));
        }
        uint32_t count = 0;
        ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
        // Classic and CAN FD handles in turn.
        int32_t h = canifOpenInternal(0, cycle, 0, (cycle & 1) ? canOPEN_FD : 0);
        ASSERT_GE(h, 0);
        ASSERT_EQ(canOK, canifBusOn(h));
        for (uint32_t i = 0; i < kFramesEachWay; ++i) {
            uint8_t data[8];
            memset(data, int(cycle + i), sizeof data);
            ASSERT_EQ(canOK, canifWrite(h, 0x100, data, 8, canMSG_STD));
            sendFromOther(other, 0x200 + i, uint8_t(cycle + i));
        }
        EXPECT_EQ(canOK, canifWriteSync(h, 1000)) << "every frame acknowledged";
        for (uint32_t i = 0; i < kFramesEachWay; ++i) {
            uint32_t id = 0;
            uint8_t data[8] = {};
            ASSERT_EQ(canOK, canifReadWait(h, &id, data, nullptr, nullptr, nullptr, 1000));
            EXPECT_EQ(0x200u + i, id);
            EXPECT_EQ(uint8_t(cycle + i), data[7]);
        }
        EXPECT_EQ(kFramesEachWay, framesAt(other));
        ASSERT_EQ(canOK, canifBusOff(h));
        ASSERT_EQ(canOK, canifClose(h));
        ASSERT_EQ(canOK, canifUnloadLibrary());
        ASSERT_EQ(1u, carddrv_open_devices()) << "only the other node";
    }
    CloseHandle(other);
    EXPECT_EQ(0u, carddrv_open_devices());
    EXPECT_EQ(handles, sxplat_live_handles());
    EXPECT_EQ(threads, sxplat_live_threads());
    EXPECT_EQ(fds, openDescriptors());
    sxtestWaitUntil([&] { return entriesOf("/proc/self/task") <= tasks; }); // the last cycle's threads leaving
    EXPECT_EQ(tasks, entriesOf("/proc/self/task"));
    carddrv_install_default();
}

} // namespace
