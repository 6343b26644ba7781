// Frames per second from one channel to the other of the default card, for classic 8-byte and
// CAN FD 64-byte frames: through the library (canifWrite on one handle, canifRead on the
// other), and, as the baseline, the same driver records moved with the platform's device calls
// alone (a write on one channel device, the reads of the frame on the other and of its
// acknowledgement on the writer, as the library does them).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "carddrv.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace {

constexpr uint32_t kRecord = 22;
constexpr uint32_t kActivate = 0x80002048u, kOpenMode = 0x80002914u, kRxQueueSize = 0x80002070u;
constexpr uint8_t kTagRx = 1, kTagTx = 10, kTagContinuation = 20, kFlagAck = 0x40, kFlagFd = 0x20;

struct Shape {
    uint32_t length; // data bytes
    bool fd;
};
const Shape kShapes[] = {{8, false}, {64, true}};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "frame_path: %s\n", what);
    std::abort();
}

// ---- the baseline: the channel devices alone -------------------------------------------------

HANDLE openDevice(const char *name)
{
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail("cannot open a channel device");
    uint8_t mode[48] = {1, 0, 0, 0, 1}; // set CAN FD
    uint8_t size[4] = {0x00, 0x50, 0, 0}; // 20480 records, as the library asks for
    DWORD n = 0;
    if (!DeviceIoControl(h, kOpenMode, mode, sizeof mode, mode, sizeof mode, &n, nullptr) ||
        !DeviceIoControl(h, kRxQueueSize, size, sizeof size, size, sizeof size, &n, nullptr) ||
        !DeviceIoControl(h, kActivate, nullptr, 0, nullptr, 0, &n, nullptr))
        fail("a channel device refused its set-up");
    return h;
}

// The records the library writes for one frame asking for its acknowledgement.
uint32_t encode(const Shape &s, uint32_t id, uint8_t out[][kRecord])
{
    std::memset(out, 0, 5 * kRecord);
    out[0][0] = kTagTx;
    std::memcpy(out[0] + 8, &id, 4);
    out[0][12] = uint8_t(kFlagAck | (s.fd ? kFlagFd : 0));
    out[0][13] = uint8_t(s.length);
    std::memset(out[0] + 14, 0x5A, 8);
    uint32_t parts = 1;
    for (uint32_t at = 8; at < s.length; at += 14) {
        out[parts][0] = kTagContinuation;
        std::memset(out[parts] + 8, 0x5A, 14);
        ++parts;
    }
    return parts;
}

void BM_DeviceCalls(benchmark::State &state)
{
    const Shape &s = kShapes[state.range(0)];
    carddrv_install_default();
    HANDLE a = openDevice("\\\\.\\sxpcie0a.init");
    HANDLE b = openDevice("\\\\.\\sxpcie0b.init");
    uint8_t frame[5][kRecord];
    uint32_t parts = encode(s, 0x123, frame);
    uint8_t got[kRecord];
    DWORD n = 0;
    for (auto _ : state) {
        if (!WriteFile(a, frame, parts * kRecord, &n, nullptr) || n != parts * kRecord)
            fail("write not taken");
        // One record a read, as the library reads them: on the receiver the frame's records and
        // no more (canifRead stops when the frame is whole), on the writer everything until the
        // device has no more (canifWrite drains it first, acknowledgement included).
        for (uint32_t i = 0; i < parts; ++i) {
            uint8_t tag = i == 0 ? kTagRx : kTagContinuation;
            if (!ReadFile(b, got, kRecord, &n, nullptr) || n != kRecord || got[0] != tag)
                fail("the frame did not arrive");
        }
        while (ReadFile(a, got, kRecord, &n, nullptr) && n == kRecord) {
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    CloseHandle(a);
    CloseHandle(b);
}

// ---- the library --------------------------------------------------------------------------------

void BM_Library(benchmark::State &state)
{
    const Shape &s = kShapes[state.range(0)];
    canifUnloadLibrary();
    carddrv_install_default();
    uint32_t count = 0;
    if (canifEnumHardwareEx(&count) != canOK || count < 2)
        fail("no channels");
    int32_t tx = canifOpenInternal(0, 1, 0, canOPEN_FD);
    int32_t rx = canifOpenInternal(1, 2, 0, canOPEN_FD);
    if (tx < 0 || rx < 0)
        fail("cannot open the channels");
    for (int32_t h : {tx, rx}) {
        if (canifSetBusParams(h, 500000, 13, 2, 1, 1, 0) != canOK || canifSetBusParamsFd(h, 2000000, 15, 4, 4) != canOK ||
            canifBusOn(h) != canOK)
            fail("cannot go on bus");
    }
    uint8_t data[64];
    std::memset(data, 0x5A, sizeof data);
    const uint32_t flags = canMSG_STD | (s.fd ? canMSG_FD : 0);
    uint8_t msg[64];
    uint32_t id = 0, dlc = 0, got = 0, time = 0;
    for (auto _ : state) {
        if (canifWrite(tx, 0x123, data, s.length, flags) != canOK)
            fail("canifWrite failed");
        if (canifRead(rx, &id, msg, &dlc, &got, &time) != canOK || id != 0x123 || dlc != s.length)
            fail("canifRead did not give the frame");
        benchmark::DoNotOptimize(msg);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    canifClose(tx);
    canifClose(rx);
    canifUnloadLibrary();
}

void shapes(benchmark::internal::Benchmark *b)
{
    b->ArgName("fd64")->Arg(0)->Arg(1);
}

BENCHMARK(BM_DeviceCalls)->Apply(shapes);
BENCHMARK(BM_Library)->Apply(shapes);

} // namespace

BENCHMARK_MAIN();
