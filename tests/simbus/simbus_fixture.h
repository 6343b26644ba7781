/* The simulated bus seen from its devices: nodes opened with the platform's device calls, frames
 * written as the library writes them and read back as driver records, and the library's own
 * exports for the scenarios that go through it. */
#ifndef TESTS_SIMBUS_FIXTURE_H
#define TESTS_SIMBUS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "carddrv.h"
#include "sxplat.h"

namespace sbt {

constexpr const char *kDrv = CARDDRV_DEFAULT_DRIVER;

// Control codes, written out so the tests check the driver against the numbers.
constexpr uint32_t SET_BITRATE = 0x8000200Cu, SET_CHIP_PARAM = 0x80002010u, SET_ACCEPTANCE = 0x80002018u,
                   RESET_ACC_STD = 0x8000201Cu, RESET_ACC_EXT = 0x80002020u, REQUEST_STATISTIC = 0x8000202Cu,
                   REQUEST_CHIP_STATE = 0x80002038u, ACTIVATE = 0x80002048u, DEACTIVATE = 0x8000204Cu,
                   SET_RX_QUEUE_SIZE = 0x80002070u, SET_NOTIFICATION_EVENT = 0x80002084u,
                   SET_CHIP_PARAM_FD = 0x800020E4u, SET_BUS_PARAMS_TQ = 0x800020F8u,
                   SET_EXT_NOTIFICATION_EVENT = 0x80002804u, OPEN_MODE = 0x80002914u;

constexpr uint8_t TAG_FRAME = 1, TAG_STATS1 = 2, TAG_STATS2 = 3, TAG_CHIP = 4, TAG_TX = 10, TAG_DELAY = 13,
                  TAG_CONT = 20;
constexpr uint8_t F_ERROR = 0x01, F_OVERRUN = 0x02, F_REMOTE = 0x10, F_FD = 0x20, F_ACK = 0x40, F_ECHO = 0x80;
constexpr uint8_t F2_BRS = 0x01;
constexpr uint32_t EXT = 0x80000000u;

inline uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline bool ioctl(HANDLE h, uint32_t code, void *buf, DWORD len, DWORD *error = nullptr)
{
    DWORD n = 0;
    SetLastError(0);
    BOOL ok = DeviceIoControl(h, code, buf, len, buf, len, &n, nullptr);
    if (error)
        *error = ok ? 0 : GetLastError();
    return ok != FALSE;
}

inline bool ioctlWords(HANDLE h, uint32_t code, std::initializer_list<uint32_t> w, size_t size, DWORD *error = nullptr)
{
    std::vector<uint8_t> b(size, 0);
    size_t at = 0;
    for (uint32_t v : w) {
        put32(&b[at], v);
        at += 4;
    }
    return ioctl(h, code, b.data(), DWORD(b.size()), error);
}

// The records of one frame as the library writes it: the frame record and, for a CAN FD frame
// of more than 8 bytes, continuations of 14 bytes each.
inline std::vector<uint8_t> txFrame(uint32_t id, const uint8_t *data, uint8_t length, uint8_t flags = 0,
                                    uint8_t flags2 = 0)
{
    const bool fd = (flags & F_FD) != 0;
    uint32_t bytes = fd ? length : (length < 8 ? length : 8);
    if (flags & (F_REMOTE | F_ERROR))
        bytes = 0;
    std::vector<uint8_t> r(22, 0);
    r[0] = TAG_TX;
    r[3] = flags2;
    put32(&r[8], id);
    r[12] = flags;
    r[13] = length;
    std::memcpy(&r[14], data, bytes < 8 ? bytes : 8);
    for (uint32_t at = 8; fd && at < bytes; at += 14) {
        std::vector<uint8_t> c(22, 0);
        c[0] = TAG_CONT;
        c[3] = flags2;
        std::memcpy(&c[8], data + at, bytes - at < 14 ? bytes - at : 14);
        r.insert(r.end(), c.begin(), c.end());
    }
    return r;
}

// A frame as a device delivered it, continuations joined.
struct Got {
    uint32_t id = 0;
    uint8_t flags = 0, flags2 = 0, length = 0;
    uint32_t time = 0;
    uint8_t data[64] = {};
};

// What a device has queued, sorted by kind.
struct Drained {
    std::vector<Got> frames;
    std::vector<std::vector<uint8_t>> chipStates; // state, transmit errors, receive errors
    std::vector<std::vector<uint8_t>> stats;      // tag 2 and 3 records, whole
    size_t records = 0;
};

inline Drained drain(HANDLE h)
{
    Drained d;
    uint8_t r[22];
    DWORD n = 0;
    Got *fd = nullptr;
    uint32_t placed = 0;
    while (ReadFile(h, r, 22, &n, nullptr) && n == 22) {
        ++d.records;
        if (r[0] == TAG_FRAME) {
            Got g;
            g.id = get32(r + 8);
            g.flags = r[12];
            g.flags2 = r[3];
            g.length = r[13];
            g.time = get32(r + 4);
            std::memcpy(g.data, r + 14, 8);
            d.frames.push_back(g);
            fd = (g.flags & F_FD) ? &d.frames.back() : nullptr;
            placed = 8;
        } else if (r[0] == TAG_CONT && fd && placed < 64) {
            std::memcpy(fd->data + placed, r + 8, placed + 14 <= 64 ? 14 : 64 - placed);
            placed += 14;
        } else if (r[0] == TAG_CHIP) {
            d.chipStates.push_back({r[8], r[9], r[10]});
        } else if (r[0] == TAG_STATS1 || r[0] == TAG_STATS2) {
            d.stats.emplace_back(r, r + 22);
        }
    }
    return d;
}

inline CarddrvBusState busState(uint32_t channel, uint32_t slot = 0)
{
    CarddrvBusState s;
    std::memset(&s, 0xEE, sizeof s);
    EXPECT_EQ(0, carddrv_channel_bus_state(kDrv, slot, channel, &s));
    return s;
}

} // namespace sbt

// The default card (two CAN FD channels on one bus); nodes opened here are closed at the end and
// must leave no device open behind.
class SimbusTest : public ::testing::Test {
protected:
    void SetUp() override { carddrv_install_default(); }
    void TearDown() override
    {
        for (HANDLE h : handles)
            CloseHandle(h);
        EXPECT_EQ(0u, carddrv_open_devices());
        carddrv_install_default();
    }
    HANDLE open(const std::string &name)
    {
        HANDLE h = CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, h) << name;
        if (h != INVALID_HANDLE_VALUE)
            handles.push_back(h);
        return h;
    }
    // Opened, set to an open mode (0 CAN, 1 CAN FD, 2 CAN FD non-ISO) and on bus.
    HANDLE node(const std::string &name, uint32_t mode = 1)
    {
        HANDLE h = open(name);
        setMode(h, mode);
        on(h);
        return h;
    }
    static void setMode(HANDLE h, uint32_t mode) { EXPECT_TRUE(sbt::ioctlWords(h, sbt::OPEN_MODE, {mode, 1}, 48)); }
    static void on(HANDLE h) { EXPECT_TRUE(sbt::ioctl(h, sbt::ACTIVATE, nullptr, 0)); }
    static void off(HANDLE h) { EXPECT_TRUE(sbt::ioctl(h, sbt::DEACTIVATE, nullptr, 0)); }
    // True when the write was taken whole.
    static bool write(HANDLE h, const std::vector<uint8_t> &records)
    {
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(h, records.data(), DWORD(records.size()), &put, nullptr));
        return put == records.size();
    }
    std::vector<HANDLE> handles;
};

#endif
