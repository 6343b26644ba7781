/* Object buffers through the library: the default card with its clock frozen, handle `tx` on
 * channel 0 (whose buffers send) and handle `rx` on channel 1 (which reads what they send),
 * both opened for CAN FD and on bus, with the clocks reset at the same card moment. */
#ifndef TESTS_OBJBUF_FIXTURE_H
#define TESTS_OBJBUF_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "carddrv.h"
#include "carddrv_objbuf.h"
#include "common/request_log.h"
#include "common/test_namespace.h"
#include "driver_state.h"
#include "sxlinkw2.h"
#include "common/debug_text.h"
#include "sxplat.h"

constexpr const char *kBase = CARDDRV_DEFAULT_DRIVER;
constexpr uint32_t kTicksPerSecond = 1000000 / CARDDRV_CLOCK_TICK_US;

/* A frame as canifRead gave it. */
struct ReadFrame {
    uint32_t id = 0, dlc = 0, flags = 0, time = 0;
    uint8_t data[64] = {};
};

class ObjBufTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        ASSERT_EQ(0, carddrv_clock_freeze(kBase, 0, 1));
        uint32_t count = 0;
        ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
        tx = canifOpenInternal(0, 10, 0, canOPEN_FD);
        rx = canifOpenInternal(1, 11, 0, canOPEN_FD);
        ASSERT_GE(tx, 0);
        ASSERT_GE(rx, 0);
        ASSERT_EQ(canOK, canifBusOn(tx));
        ASSERT_EQ(canOK, canifBusOn(rx));
        carddrv_log_clear();
        sxplat_debug_clear();
    }
    void TearDown() override
    {
        carddrv_rules_clear();
        canifUnloadLibrary();
        EXPECT_EQ(0u, carddrv_open_devices());
        EXPECT_EQ(0, carddrv_objbuf_count(kBase, 0, 0)) << "closing frees a handle's buffers";
        carddrv_install_default();
    }

    /* Everything the handle has to read now. */
    std::vector<ReadFrame> readAll(int32_t handle)
    {
        std::vector<ReadFrame> got;
        for (;;) {
            ReadFrame f;
            int32_t r = canifRead(handle, &f.id, f.data, &f.dlc, &f.flags, &f.time);
            if (r == canERR_NO_MESSAGE) {
                return got;
            }
            EXPECT_EQ(canOK, r);
            if (r != canOK) {
                return got;
            }
            got.push_back(f);
        }
    }

    void advanceMs(uint32_t ms) { ASSERT_EQ(0, carddrv_clock_advance(kBase, 0, int64_t(ms) * 100)); }

    CarddrvObjBuf card(uint32_t index, uint32_t channel = 0)
    {
        CarddrvObjBuf b;
        EXPECT_EQ(0, carddrv_objbuf_get(kBase, 0, channel, index, &b));
        return b;
    }

    int32_t tx = -1, rx = -1;
};

#endif
