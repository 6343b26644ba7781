/* The device services and the analyzer as a careless host drives them: the default card with the
 * default I/O module on channel 0, handle `h0` on channel 0 (I/O pins, a script variable) and
 * `h1` on channel 1 (no pins), both opened for CAN FD and on bus. Whatever the calls do, nothing
 * may stay behind: no device open, no thread or platform handle beyond those before start-up. */
#ifndef TESTS_HOSTILE_FIXTURE_H
#define TESTS_HOSTILE_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "carddrv.h"
#include "carddrv_iopin.h"
#include "carddrv_script.h"
#include "common/fd_on_bus.h"
#include "diag_state.h"
#include "driver_state.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace hostile {

constexpr const char *kBase = CARDDRV_DEFAULT_DRIVER;
constexpr const char *kVar = "speed";
constexpr uint32_t kVarSize = 16;
/* The sample trigger's timing for the fixture's 500 kbit/s bus with a 2 Mbit/s data phase. */
constexpr const char *kProgram = R"({"brp":2,"tseg1":63,"tseg2":16,"sjw":16,)"
                                 R"("brp_d":1,"tseg1_d":29,"tseg2_d":10,"sjw_d":10})";

/* Handles no export may take: past both ends, the extremes, one never opened. */
constexpr int32_t kBadHandles[] = {-1, MAX_HANDLES, INT32_MIN, INT32_MAX, MAX_HANDLES - 1};

inline int64_t envvarOf(int32_t handle, int32_t index)
{
    return int64_t((uint64_t(uint32_t(index)) << 32) | uint32_t(handle));
}

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        threads = sxplat_live_threads();
        handles = sxplat_live_handles();
        CarddrvIoPin pins[CARDDRV_IO_DEFAULT_PINS];
        carddrv_io_default_pins(pins);
        ASSERT_EQ(0, carddrv_io_set_pins(kBase, 0, 0, pins, CARDDRV_IO_DEFAULT_PINS));
        static const uint8_t kCode[] = {0x5C, 0x01, 0x02};
        ASSERT_EQ(0, carddrv_script_put_image(kBase, 0, 0, 0, kCode, sizeof kCode));
        uint8_t value[kVarSize] = {1, 2, 3, 4};
        ASSERT_EQ(0, carddrv_script_var_add(kBase, 0, 0, 0, kVar, 1, kVarSize, value, sizeof value));
        start();
    }
    void TearDown() override
    {
        carddrv_rules_clear();
        canifUnloadLibrary();
        EXPECT_EQ(nullptr, diagData) << "shutdown detaches the analyzer";
        EXPECT_EQ(0u, carddrv_open_devices()) << "no device stays open";
        EXPECT_EQ(threads, sxplat_live_threads()) << "no thread stays behind";
        EXPECT_EQ(handles, sxplat_live_handles()) << "no platform handle stays open";
        carddrv_install_default();
    }

    /* The library started and both handles open and on bus. */
    void start()
    {
        uint32_t count = 0;
        ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
        h0 = open(0);
        h1 = open(1);
        ASSERT_GE(h0, 0);
        ASSERT_GE(h1, 0);
        sxplat_debug_clear();
        carddrv_log_clear();
    }

    int32_t open(int32_t channel) { return openFdOnBus(channel, uint32_t(20 + channel)); }

    int64_t openVar(int32_t handle)
    {
        uint32_t type = 0, size = 0;
        int64_t v = sxifScriptEnvvarOpen(handle, kVar, &type, &size);
        EXPECT_GE(v, 0);
        EXPECT_EQ(kVarSize, size);
        return v;
    }

    void attachAndStart(int32_t handle)
    {
        ASSERT_EQ(0, diagifAttachAnalyzer(handle, 0));
        ASSERT_EQ(0, diagifSetProgram(handle, diagPROGRAM_TYPE_NORMAL, kProgram));
        ASSERT_EQ(0, diagifStart(handle));
    }

    int32_t h0 = -1, h1 = -1;
    size_t threads = 0, handles = 0;
};

} // namespace hostile

#endif
