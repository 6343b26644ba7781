// The simulated analyzer's capture path, card side: a frame written on channel 0 goes out on the
// bus, is rendered and analysed into packets in channel 1's analyzer FIFO, and is taken out by one
// data request, as the library's reader takes it. Frames per second against the frames a
// saturated 1 Mbit/s bus carries of the same frames (8-byte standard frames, their stuff bits and
// intermission included: about 8,000 a second), and, for comparison, the same frames with no
// analyzer running. This is the simulated card's own cost, which real hardware does not have.
#include "bench_report.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carddrv.h"
#include "carddrv_analyzer.h"
#include "carddrv_wave.h"
#include "sxplat.h"

namespace {

constexpr uint32_t kActivate = 0x80002048u, kDeactivate = 0x8000204Cu, kChipParam = 0x80002010u;
constexpr uint32_t kControl = 0x80002930u, kPutData = 0x80002940u, kGetData = 0x8000292Cu;
constexpr uint32_t kIds = 2048;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "analyzer_capture: %s\n", what);
    std::abort();
}

void request(HANDLE h, uint32_t code, void *buf, DWORD len)
{
    DWORD n = 0;
    if (!DeviceIoControl(h, code, buf, len, buf, len, &n, nullptr))
        fail("a request failed");
}

// A node at 1 Mbit/s (brp 2, 31 + 8 quanta), on bus.
HANDLE node(const char *name)
{
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail("cannot open a channel device");
    uint32_t bp[6] = {1000000, 31, 8, 4, 1, 0};
    request(h, kDeactivate, nullptr, 0);
    request(h, kChipParam, bp, sizeof bp);
    request(h, kActivate, nullptr, 0);
    return h;
}

void control(HANDLE h, uint32_t sub)
{
    uint32_t rec[4] = {sub, 16, 0, 0};
    request(h, kControl, rec, sizeof rec);
}

// Sample trigger for that bus: nominal brp 2, tseg1 31, tseg2 8, sjw 4 (each less one in its field).
void startSampleTrigger(HANDLE h)
{
    std::vector<uint8_t> rec(1036, 0);
    uint32_t head[3] = {3, 1036, 0};
    std::memcpy(rec.data(), head, sizeof head);
    uint8_t *img = rec.data() + 12;
    img[0] = CARDDRV_PROGRAM_OP_SAMPLE_TRIGGER;
    const uint32_t at[8] = {32, 16, 28, 12, 20, 4, 24, 8}; // layout C: brp_d, brp_n, sjw_d, sjw_n, ...
    const uint32_t value[8] = {1, 2, 4, 4, 15, 31, 4, 8};
    for (int i = 0; i < 8; ++i) {
        uint16_t v = uint16_t(value[i] - 1);
        std::memcpy(img + at[i], &v, 2);
    }
    control(h, 40);
    control(h, 53);
    request(h, kPutData, rec.data(), DWORD(rec.size()));
}

void BM_CaptureClassic1M(benchmark::State &state)
{
    const bool running = state.range(0) != 0;
    carddrv_install_default();
    HANDLE tx = node("\\\\.\\sxpcie0a.init"), rx = node("\\\\.\\sxpcie0b.init");
    if (running)
        startSampleTrigger(rx);
    uint8_t frame[22] = {10};
    frame[13] = 8;
    std::vector<uint8_t> data(8196);
    uint64_t frames = 0, bytes = 0;
    for (auto _ : state) {
        const uint32_t id = uint32_t(frames % kIds);
        std::memcpy(frame + 8, &id, 4);
        frame[14] = uint8_t(frames);
        DWORD put = 0;
        if (!WriteFile(tx, frame, 22, &put, nullptr) || put != 22)
            fail("write");
        if (running) {
            uint32_t offer = 8196;
            std::memcpy(data.data(), &offer, 4);
            request(rx, kGetData, data.data(), offer);
            uint32_t got = 0;
            std::memcpy(&got, data.data(), 4);
            bytes += got;
        }
        ++frames;
    }
    CloseHandle(tx);
    CloseHandle(rx);
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["bytes_per_frame"] = frames ? double(bytes) / double(frames) : 0.0;
    state.SetLabel(running ? "analyzer running" : "no acquisition");
}
BENCHMARK(BM_CaptureClassic1M)->ArgName("running")->Arg(1)->Arg(0)->UseRealTime();

// Frames a second a saturated 1 Mbit/s bus carries of the frames the bench writes.
double busFramesPerSecond()
{
    double bits = 0;
    for (uint32_t i = 0; i < kIds; ++i) {
        WaveFrame w;
        w.id = i;
        w.dlc = 8;
        w.data[0] = uint8_t(i);
        bits += double(wave_frame_layout(w).bits.size());
    }
    return 1e6 / (bits / kIds);
}

bool print(const bench::Figures &f)
{
    const double bus = busFramesPerSecond();
    const char *labels[] = {"no acquisition", "analyzer running"};
    bool any = false;
    for (int running = 1; running >= 0; --running) {
        const double rate = f.counter("BM_CaptureClassic1M/running:" + std::to_string(running), "frames_per_s");
        if (rate <= 0)
            continue;
        std::printf("simulated card, %s: %.1fx a saturated 1 Mbit/s bus of 8-byte standard frames "
                    "(%.0f frames/s against %.0f)\n",
                    labels[running], rate / bus, rate, bus);
        any = true;
    }
    return any;
}

constexpr const char *kMeaning =
    "frames the card sends and captures a second over the frames the bus carries a second;\n"
    ">= 1 means the simulation keeps up with a real bus";

} // namespace

SXBENCH_MAIN(print, kMeaning)
