/* Shared setup of the bus tests: the default simulated installation (one card, two CAN FD
 * channels), the request log, the debug sink, and readers of little-endian words. */
#ifndef TESTS_BUS_FIXTURE_H
#define TESTS_BUS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "carddrv.h"
#include "driver_state.h"
#include "sxplat.h"

constexpr const char *kBase = CARDDRV_DEFAULT_DRIVER;

using Bytes = std::vector<uint8_t>;

inline std::string fmt(const char *format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

inline std::string debugText()
{
    size_t length = sxplat_debug_copy(nullptr, 0);
    std::string text(length + 1, '\0');
    sxplat_debug_copy(&text[0], text.size());
    text.resize(length);
    return text;
}

inline uint32_t wordAt(const uint8_t *p, size_t offset)
{
    return (uint32_t)p[offset] | (uint32_t)p[offset + 1] << 8 | (uint32_t)p[offset + 2] << 16 |
           (uint32_t)p[offset + 3] << 24;
}

/* A record of `size` bytes holding the words from offset 0. */
inline Bytes words(std::initializer_list<uint32_t> ws, size_t size)
{
    Bytes b(size, 0);
    size_t at = 0;
    for (uint32_t w : ws) {
        for (int i = 0; i < 4; i++) {
            b[at + i] = (uint8_t)(w >> (8 * i));
        }
        at += 4;
    }
    return b;
}

inline void putWord(Bytes &b, size_t offset, uint32_t w)
{
    for (int i = 0; i < 4; i++) {
        b[offset + i] = (uint8_t)(w >> (8 * i));
    }
}

/* Every control request logged since the last clear, oldest first. */
inline std::vector<CarddrvLogEntry> controlLog()
{
    std::vector<CarddrvLogEntry> l;
    for (long at = carddrv_log_find(CARDDRV_OP_CONTROL, 0, 0); at >= 0;
         at = carddrv_log_find(CARDDRV_OP_CONTROL, 0, (size_t)at + 1)) {
        CarddrvLogEntry e;
        carddrv_log_get((size_t)at, &e);
        l.push_back(e);
    }
    return l;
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
class BusTest : public ::testing::Test {
protected:
    static constexpr const char *kDevice = "sxpcie0a.init";

    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        uint32_t count = 0;
        ASSERT_EQ(0, canifEnumHardwareEx(&count));
        ASSERT_GE(count, 2u);
        openHandle(canOPEN_FD);
    }
    void TearDown() override
    {
        carddrv_rules_clear();
        canifUnloadLibrary();
        carddrv_install_default();
    }

    void openHandle(uint32_t flags)
    {
        if (handle >= 0) {
            ASSERT_EQ(0, canifClose(handle));
        }
        handle = canifOpenInternal(0, 77, 0, flags);
        ASSERT_GE(handle, 0);
        rec = &handleTable[handle];
        clearLogs();
    }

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

    int32_t handle = -1;
    HandleRecord *rec = nullptr;
};

#endif
