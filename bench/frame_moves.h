// Moving one frame from one channel to the other of a pair, two ways: through the library
// (canifWrite on one handle, canifRead on the other) and, as the baseline, the same driver records
// moved with the platform's device calls alone (a write on one channel device, the reads of the
// frame on the other and of its acknowledgement on the writer, as the library does them).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "carddrv.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace bench {

struct Shape {
    uint32_t length; // data bytes
    bool fd;
};
constexpr Shape kClassic8 = {8, false};
constexpr Shape kFd64 = {64, true};

[[noreturn]] inline void fail(const char *what, long value = 0)
{
    std::fprintf(stderr, "bench: %s (%ld)\n", what, value);
    std::abort();
}

// ---- the device calls alone -------------------------------------------------------------------

constexpr uint32_t kRecord = CARDDRV_RECORD_SIZE;
constexpr uint32_t kActivate = 0x80002048u, kOpenMode = 0x80002914u, kRxQueueSize = 0x80002070u,
                   kNotificationEvent = 0x80002084u;
constexpr uint8_t kTagRx = 1, kTagTx = 10, kTagContinuation = 20, kFlagAck = 0x40, kFlagFd = 0x20;

// A channel device set up as the library sets it: CAN FD, its receive queue, its receive event
// (which the driver sets for the records it queues, as it does for the library's handles), on
// bus.
inline HANDLE openDevice(const char *name)
{
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail("cannot open a channel device");
    uint8_t mode[48] = {1, 0, 0, 0, 1}; // set CAN FD
    uint8_t size[4] = {0x00, 0x50, 0, 0}; // 20480 records, as the library asks for
    HANDLE rx = CreateEventA(nullptr, FALSE, FALSE, nullptr); // auto-reset, as the library's
    uint32_t event[2] = {uint32_t(uintptr_t(rx)), 1};
    DWORD n = 0;
    if (rx == nullptr || !DeviceIoControl(h, kOpenMode, mode, sizeof mode, mode, sizeof mode, &n, nullptr) ||
        !DeviceIoControl(h, kRxQueueSize, size, sizeof size, size, sizeof size, &n, nullptr) ||
        !DeviceIoControl(h, kNotificationEvent, event, sizeof event, event, sizeof event, &n, nullptr) ||
        !DeviceIoControl(h, kActivate, nullptr, 0, nullptr, 0, &n, nullptr))
        fail("a channel device refused its set-up");
    CloseHandle(rx); // the driver keeps its own reference
    return h;
}

// "\\.\sxpcie<slot><a + channel>.init"
inline HANDLE openDevice(uint32_t slot, uint32_t channel)
{
    char name[64];
    std::snprintf(name, sizeof name, "\\\\.\\%s%u%c.init", CARDDRV_DEFAULT_DRIVER, slot, char('a' + channel));
    return openDevice(name);
}

// The records the library writes for one frame asking for its acknowledgement.
struct Records {
    uint8_t bytes[CARDDRV_MAX_WRITE_RECORDS][kRecord];
    uint32_t parts;
};

inline Records encode(const Shape &s, uint32_t id)
{
    Records r;
    std::memset(r.bytes, 0, sizeof r.bytes);
    r.bytes[0][0] = kTagTx;
    std::memcpy(r.bytes[0] + 8, &id, 4);
    r.bytes[0][12] = uint8_t(kFlagAck | (s.fd ? kFlagFd : 0));
    r.bytes[0][13] = uint8_t(s.length);
    std::memset(r.bytes[0] + 14, 0x5A, 8);
    r.parts = 1;
    for (uint32_t at = 8; at < s.length; at += 14) {
        r.bytes[r.parts][0] = kTagContinuation;
        std::memset(r.bytes[r.parts] + 8, 0x5A, 14);
        ++r.parts;
    }
    return r;
}

inline void moveByDevice(HANDLE tx, HANDLE rx, const Records &frame)
{
    uint8_t got[kRecord];
    DWORD n = 0;
    if (!WriteFile(tx, frame.bytes, frame.parts * kRecord, &n, nullptr) || n != frame.parts * kRecord)
        fail("write not taken");
    // One record a read, as the library reads them: on the receiver the frame's records and no
    // more (canifRead stops when the frame is whole), on the writer everything until the device
    // has no more (canifWrite drains it first, acknowledgement included).
    for (uint32_t i = 0; i < frame.parts; ++i) {
        uint8_t tag = i == 0 ? kTagRx : kTagContinuation;
        if (!ReadFile(rx, got, kRecord, &n, nullptr) || n != kRecord || got[0] != tag)
            fail("the frame did not arrive");
    }
    while (ReadFile(tx, got, kRecord, &n, nullptr) && n == kRecord) {
    }
}

// ---- the library ------------------------------------------------------------------------------

// A CAN FD handle on a channel of the library's list, at 500 kbit/s with a 2 Mbit/s data phase,
// on bus.
inline int32_t openHandle(int32_t channel)
{
    int32_t h = canifOpenInternal(channel, uint32_t(channel) + 1, 0, canOPEN_FD);
    if (h < 0)
        fail("cannot open a channel", h);
    if (canifSetBusParams(h, 500000, 13, 2, 1, 1, 0) != canOK || canifSetBusParamsFd(h, 2000000, 15, 4, 4) != canOK ||
        canifBusOn(h) != canOK)
        fail("cannot go on bus", h);
    return h;
}

inline void moveByLibrary(int32_t tx, int32_t rx, const Shape &s)
{
    static uint8_t data[64];
    static const bool filled = (std::memset(data, 0x5A, sizeof data), true);
    (void)filled;
    const uint32_t flags = canMSG_STD | (s.fd ? canMSG_FD : 0);
    uint8_t msg[64];
    uint32_t id = 0, dlc = 0, got = 0, time = 0;
    if (canifWrite(tx, 0x123, data, s.length, flags) != canOK)
        fail("canifWrite failed");
    if (canifRead(rx, &id, msg, &dlc, &got, &time) != canOK || id != 0x123 || dlc != s.length)
        fail("canifRead did not give the frame");
}

} // namespace bench
