/* Shared setup of the open, close and notification tests: the default simulated installation
 * (one card, two CAN FD channels "sxpcie0a" and "sxpcie0b"), the library started, an empty
 * debug sink and message queue, and the live object counts taken at the start. */
#ifndef TESTS_OPEN_FIXTURE_H
#define TESTS_OPEN_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "carddrv.h"
#include "common/debug_text.h"
#include "common/wait_until.h"
#include "driver_state.h"
#include "sxplat.h"

constexpr const char *kBase = CARDDRV_DEFAULT_DRIVER;

/* Driver-form channel capability bits and the API bits they become. */
constexpr uint32_t kDrvCapBit0 = 0x80;         /* API 0x1 */
constexpr uint32_t kDrvCapVirtual = 0x100000;  /* API 0x10000 */
constexpr uint32_t kDrvCapFd = 0x800000;       /* API 0x80000 */
constexpr uint32_t kDrvCapFdNonIso = 0x1000000; /* API 0x100000 */
constexpr uint32_t kDrvCapLin = 0x40000000;    /* API 0x4000000 */

inline std::string deviceOf(uint32_t slot, uint32_t channel, const char *suffix)
{
    return std::string(kBase) + std::to_string(slot) + char('a' + channel) + suffix;
}

inline CarddrvDeviceState deviceState(const std::string &device)
{
    CarddrvDeviceState st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(0, carddrv_device_state(device.c_str(), &st)) << device;
    return st;
}

inline CarddrvChannelState channelState(uint32_t channel)
{
    CarddrvChannelState st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(0, carddrv_channel_state(kBase, 0, channel, &st));
    return st;
}

class OpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        start();
    }
    void TearDown() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
    }

    /* Replaces the default card by one whose channels all have the driver-form capabilities
     * caps, then starts the library again. */
    void installCard(uint32_t caps, uint32_t channels = 2)
    {
        canifUnloadLibrary();
        carddrv_reset();
        ASSERT_EQ(0, carddrv_driver_add(kBase));
        ASSERT_EQ(0, carddrv_reg_add_driver(kBase, kBase, 1));
        CarddrvCardConfig cfg;
        carddrv_card_config_default(&cfg);
        cfg.channelCaps = caps;
        cfg.channelCount = channels;
        ASSERT_EQ(0, carddrv_card_add(kBase, 0, &cfg));
        start();
    }

    void start()
    {
        uint32_t count = 0;
        ASSERT_EQ(0, canifEnumHardwareEx(&count));
        channels = count;
        sxplat_debug_clear();
        sxplat_clear_messages();
        carddrv_log_clear();
        handlesAtStart = sxplat_live_handles();
        threadsAtStart = sxplat_live_threads();
    }

    /* Everything an open took is given back. */
    void expectNothingLeft()
    {
        EXPECT_EQ(handlesAtStart, sxplat_live_handles());
        EXPECT_EQ(threadsAtStart, sxplat_live_threads());
        EXPECT_EQ(0u, carddrv_open_devices());
    }

    uint32_t channels = 0;
    size_t handlesAtStart = 0;
    size_t threadsAtStart = 0;
};

#endif
