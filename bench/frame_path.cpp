// Frames per second from one channel to the other of the default card, for classic 8-byte and
// CAN FD 64-byte frames: through the library (canifWrite on one handle, canifRead on the other),
// and, as the baseline, the same driver records moved with the device calls alone. The ratio is
// the library's time a frame over the device calls' time: what the library adds to the device.
#include "bench_report.h"
#include "frame_moves.h"

namespace {

const bench::Shape kShapes[] = {bench::kClassic8, bench::kFd64};

void BM_DeviceCalls(benchmark::State &state)
{
    const bench::Shape &s = kShapes[state.range(0)];
    carddrv_install_default();
    HANDLE a = bench::openDevice(0, 0);
    HANDLE b = bench::openDevice(0, 1);
    const bench::Records frame = bench::encode(s, 0x123);
    for (auto _ : state)
        bench::moveByDevice(a, b, frame);
    state.SetItemsProcessed(int64_t(state.iterations()));
    CloseHandle(a);
    CloseHandle(b);
}

void BM_Library(benchmark::State &state)
{
    const bench::Shape &s = kShapes[state.range(0)];
    canifUnloadLibrary();
    carddrv_install_default();
    uint32_t count = 0;
    if (canifEnumHardwareEx(&count) != canOK || count < 2)
        bench::fail("no channels");
    int32_t tx = bench::openHandle(0);
    int32_t rx = bench::openHandle(1);
    for (auto _ : state)
        bench::moveByLibrary(tx, rx, s);
    state.SetItemsProcessed(int64_t(state.iterations()));
    canifClose(tx);
    canifClose(rx);
    canifUnloadLibrary();
}

void shapes(benchmark::internal::Benchmark *b)
{
    b->ArgName("fd64")->Arg(0)->Arg(1)->UseRealTime();
}

BENCHMARK(BM_DeviceCalls)->Apply(shapes);
BENCHMARK(BM_Library)->Apply(shapes);

bool print(const bench::Figures &f)
{
    const char *names[] = {"classic 8 bytes", "CAN FD 64 bytes"};
    bool any = false;
    for (int shape = 0; shape < 2; ++shape) {
        const std::string arg = "/fd64:" + std::to_string(shape);
        const double device = f.seconds("BM_DeviceCalls" + arg), library = f.seconds("BM_Library" + arg);
        if (device <= 0 || library <= 0)
            continue;
        std::printf("frame path, %s: library %.2fx the device calls (%.0f ns against %.0f ns a frame), "
                    "library %.2f M frames/s\n",
                    names[shape], library / device, library * 1e9, device * 1e9, 1e-6 / library);
        any = true;
    }
    return any;
}

constexpr const char *kMeaning =
    "the library's time a frame over the device calls' time for the same records; 1.00 would\n"
    "be a library that costs nothing over the device, 1.50 half as much again";

} // namespace

SXBENCH_MAIN(print, kMeaning)
