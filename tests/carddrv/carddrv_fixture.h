/* Shared setup of the simulated driver's tests: the default installation, and small helpers
 * that talk to devices through the Win32 subset as the library does. */
#ifndef TESTS_CARDDRV_FIXTURE_H
#define TESTS_CARDDRV_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "carddrv.h"
#include "sxplat.h"

namespace cdt {

// Lets tests act as a client of the simulated driver and look at its inner state as well. Requests
// pass through CreateFileA and DeviceIoControl, with byte buffers built by the small helpers,
// while the state readers ask the simulation directly, so both views can be compared. CarddrvTest
// reinstalls the default hardware around each test and closes the handles obtained from its open
// method. A handle taken straight from openDev belongs to the caller.
constexpr const char *kDrv = CARDDRV_DEFAULT_DRIVER;

// Control codes, written out here so the tests check the driver against the numbers.
constexpr uint32_t SET_BITRATE = 0x8000200Cu, SET_CHIP_PARAM = 0x80002010u, GET_CHIP_PARAM = 0x80002014u,
                   SET_ACCEPTANCE = 0x80002018u, RESET_ACC_STD = 0x8000201Cu, RESET_ACC_EXT = 0x80002020u,
                   REQUEST_STATISTIC = 0x8000202Cu, REQUEST_CHIP_STATE = 0x80002038u, RESET_CLOCK = 0x8000203Cu,
                   GET_CLOCK_OFFSET = 0x80002040u, SET_CLOCK_OFFSET = 0x80002044u, ACTIVATE = 0x80002048u,
                   DEACTIVATE = 0x8000204Cu, SET_TRANSCEIVER_MODE = 0x80002050u,
                   GET_TRANSCEIVER_MODE = 0x80002054u, SET_TIMER_RATE = 0x80002058u,
                   SET_RX_QUEUE_SIZE = 0x80002070u, FLUSH_RX = 0x80002074u, FLUSH_TX = 0x80002078u,
                   GET_RX_LEVEL = 0x8000207Cu, SET_NOTIFICATION_EVENT = 0x80002084u,
                   SET_CHANNEL_INDEX = 0x80002090u, SET_CLIENT_NAME = 0x80002094u, GET_CARD_INFO = 0x8000209Cu,
                   GET_CHANNEL_INFO = 0x800020A0u, GET_TRANSCEIVER_INFO = 0x800020A4u, LOCK_QUEUE = 0x800020A8u,
                   UNLOCK_QUEUE = 0x800020ACu, SET_CHANNEL_MODE = 0x800020B0u, GET_CHANNEL_MODE = 0x800020B4u,
                   SET_OUTPUT_MODE = 0x800020BCu, GET_OUTPUT_MODE = 0x800020C0u, SET_RECEIVE_MODE = 0x800020C4u,
                   CLEAR_FILTER_RANGE = 0x800020CCu, SET_FILTER_RANGE = 0x800020D4u, READ_CLOCK = 0x800020D8u,
                   SET_CHIP_PARAM_FD = 0x800020E4u, GET_CHIP_PARAM_FD = 0x800020E8u,
                   SECONDARY_SAMPLE_POINT = 0x800020ECu, GET_CLOCK_FREQ = 0x800020F0u,
                   GET_BUS_PARAM_LIMITS = 0x800020F4u, SET_BUS_PARAMS_TQ = 0x800020F8u,
                   GET_BUS_PARAMS_TQ = 0x800020FCu, SET_EXT_NOTIFICATION_EVENT = 0x80002804u,
                   SET_EXIT_EVENT = 0x800028E4u, OPEN_MODE = 0x80002914u, GET_FW_CAPABILITIES = 0x8000291Cu;

inline HANDLE openDev(const std::string &name)
{
    return CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// The error of an open that must fail (0 when it unexpectedly succeeded).
inline DWORD openError(const std::string &name)
{
    // A marker value, so a failed open that sets no error shows up as this number and not as some
    // older error.
    SetLastError(0x12345678);
    HANDLE h = openDev(name);
    if (h != INVALID_HANDLE_VALUE) {
        // Closing at once leaves the device free, so the same name can be probed again.
        CloseHandle(h);
        return 0;
    }
    return GetLastError();
}

// After a success error is 0. A returned value of 0xDEAD means the call never wrote the count.
struct Result {
    bool ok;
    DWORD error; // last error after a failure
    DWORD returned;
};

// One request with buf as input and output (METHOD_BUFFERED style).
inline Result ioctl(HANDLE h, uint32_t code, void *buf, DWORD len)
{
    DWORD returned = 0xDEAD;
    SetLastError(0x12345678);
    // The reply overwrites the request in the same buffer. A test that sends the buffer again
    // sends the former reply unless it refills it.
    BOOL ok = DeviceIoControl(h, code, buf, len, buf, len, &returned, nullptr);
    return Result{ok != FALSE, ok ? 0 : GetLastError(), returned};
}

// An empty vector is sent as a null pointer with length 0. The vector keeps its size whatever the
// reply's length; only the returned count tells how much was written.
inline Result ioctl(HANDLE h, uint32_t code, std::vector<uint8_t> &buf)
{
    return ioctl(h, code, buf.empty() ? nullptr : buf.data(), DWORD(buf.size()));
}

// Lays the values out as consecutive 4-byte words in host byte order and pads with zeros up to
// size. words({1, 2}, 16) gives 16 bytes with the last 8 zero; a size smaller than the words has
// no effect.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> w, size_t size = 0)
{
    std::vector<uint8_t> b(std::max(size, w.size() * 4), 0);
    size_t i = 0;
    for (uint32_t v : w) {
        std::memcpy(&b[i], &v, 4);
        i += 4;
    }
    return b;
}

// Copies the bytes, so the offset need not be aligned. Four bytes must be present from the offset
// on.
inline uint32_t word(const std::vector<uint8_t> &b, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, &b[offset], 4);
    return v;
}

// The tag goes to byte 0, the id to bytes 8 to 11, the length to byte 13 and the data to bytes 14
// to 21. Data counts up from fill: 0x10 gives 0x10 to 0x17. Eight data bytes are written whatever
// len says.
inline std::vector<uint8_t> record(uint8_t tag, uint32_t id, uint8_t len = 8, uint8_t fill = 0)
{
    std::vector<uint8_t> r(CARDDRV_RECORD_SIZE, 0);
    r[0] = tag;
    std::memcpy(&r[8], &id, 4);
    r[13] = len;
    for (int i = 0; i < 8; ++i)
        r[14 + i] = uint8_t(fill + i);
    return r;
}

inline CarddrvChannelState channelState(uint32_t channel = 0)
{
    CarddrvChannelState s;
    EXPECT_EQ(0, carddrv_channel_state(kDrv, 0, channel, &s));
    return s;
}

inline CarddrvDeviceState deviceState(const std::string &name)
{
    // Starts zeroed, so a failed lookup is reported and the caller still gets defined values.
    CarddrvDeviceState s{};
    EXPECT_EQ(0, carddrv_device_state(name.c_str(), &s));
    return s;
}

} // namespace cdt

class CarddrvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        carddrv_install_default();
        // Taken after the installation, so handles it may own are part of the baseline.
        liveAtStart = sxplat_live_handles();
    }
    void TearDown() override
    {
        // Closes what the test kept before counting, so a device still open must have been opened
        // outside the open method.
        for (HANDLE h : handles)
            CloseHandle(h);
        EXPECT_EQ(0u, carddrv_open_devices()) << "a device was left open";
        carddrv_install_default();
    }
    // Opens and keeps for the test; fails the test when the open fails.
    HANDLE open(const std::string &name)
    {
        HANDLE h = cdt::openDev(name);
        EXPECT_NE(INVALID_HANDLE_VALUE, h) << name << " error " << GetLastError();
        if (h != INVALID_HANDLE_VALUE)
            handles.push_back(h);
        return h;
    }
    // Takes the handle off the list before closing it; otherwise TearDown would close it a second
    // time. The loop must stop after the erase, which invalidates the iterator.
    void close(HANDLE h)
    {
        for (auto it = handles.begin(); it != handles.end(); ++it) {
            if (*it == h) {
                handles.erase(it);
                break;
            }
        }
        CloseHandle(h);
    }
    std::vector<HANDLE> handles;
    size_t liveAtStart = 0;
};

#endif
