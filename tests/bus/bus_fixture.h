/* Shared setup of the bus tests: the default simulated installation (one card, two CAN FD
 * channels), the request log, the debug sink, and readers of little-endian words. */
#ifndef TESTS_BUS_FIXTURE_H
#define TESTS_BUS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/debug_text.h"
#include "common/fmt.h"
#include "common/one_handle.h"
#include "common/request_log.h"

inline void putWord(Bytes &b, size_t offset, uint32_t w)
{
    for (int i = 0; i < 4; i++) {
        b[offset + i] = (uint8_t)(w >> (8 * i));
    }
}

inline std::vector<uint32_t> controlCodes()
{
    std::vector<uint32_t> codes;
    for (const CarddrvLogEntry &e : controlLog()) {
        codes.push_back(e.code);
    }
    return codes;
}

/* A rule that fails every request of `code` on every device with `error`. */
inline int failEvery(uint32_t code, uint32_t error)
{
    return carddrv_fail_control(nullptr, code, 0, error);
}

/* The library started on the default installation with one handle open on channel 0 (FD unless
 * the test opens its own). */
class BusTest : public ::testing::Test, public OneHandle {
protected:
    void SetUp() override
    {
        startLibrary();
        openHandle(canOPEN_FD);
    }
    void TearDown() override { stopLibrary(); }

    void clearLogs()
    {
        carddrv_log_clear();
        sxplat_debug_clear();
    }

    bool driverOnBus()
    {
        CarddrvDeviceState s;
        EXPECT_EQ(0, carddrv_device_state(kDevice, &s));
        return s.onBus != 0;
    }

    CarddrvChannelState channel()
    {
        CarddrvChannelState s;
        EXPECT_EQ(0, carddrv_channel_state(kBase, 0, 0, &s));
        return s;
    }

    void goOnBus()
    {
        ASSERT_EQ(0, canifBusOn(handle));
        ASSERT_TRUE(driverOnBus());
        clearLogs();
    }
};

#endif
