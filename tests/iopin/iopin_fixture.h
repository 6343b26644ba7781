/* I/O pins through the library: the default card with the default I/O module on channel 0
 * (module 0: digital inputs 0 and 1, digital outputs 2 and 3, relay 4; module 1: analog input 5,
 * analog output 6), handle `io` on channel 0 and handle `plain` on channel 1, which has no pins. */
#ifndef TESTS_IOPIN_FIXTURE_H
#define TESTS_IOPIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "carddrv.h"
#include "carddrv_iopin.h"
#include "common/debug_text.h"
#include "common/request_log.h"
#include "driver_state.h"
#include "sxlinkw2.h"
#include "sxplat.h"

constexpr const char *kBase = CARDDRV_DEFAULT_DRIVER;
constexpr const char *kIoDevice = "sxpcie0a.init";
constexpr uint32_t kDI0 = 0, kDI1 = 1, kDO0 = 2, kDO1 = 3, kRelay = 4, kAI = 5, kAO = 6;

class IoPinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        CarddrvIoPin pins[CARDDRV_IO_DEFAULT_PINS];
        carddrv_io_default_pins(pins);
        ASSERT_EQ(0, carddrv_io_set_pins(kBase, 0, 0, pins, CARDDRV_IO_DEFAULT_PINS));
        uint32_t count = 0;
        ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
        io = canifOpenInternal(0, 1, 0, 0);
        plain = canifOpenInternal(1, 2, 0, 0);
        ASSERT_GE(io, 0);
        ASSERT_GE(plain, 0);
        carddrv_log_clear();
        sxplat_debug_clear();
    }
    void TearDown() override
    {
        carddrv_rules_clear();
        canifUnloadLibrary();
        EXPECT_EQ(0u, carddrv_open_devices());
        carddrv_install_default();
    }

    CarddrvIoPinState pin(uint32_t p)
    {
        CarddrvIoPinState s;
        EXPECT_EQ(0, carddrv_io_pin_state(kBase, 0, 0, p, &s));
        return s;
    }

    int32_t io = -1, plain = -1;
};

#endif
