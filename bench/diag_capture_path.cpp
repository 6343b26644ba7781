// Capture path of the bus analyzer: frames the simulated analyzer of channel 1 captured from
// channel 0 at 1 Mbit/s, moved by the library's reader thread into the sample queue and decoded by
// diagifReadSampleWait on the host's thread, against the frames a saturated 1 Mbit/s bus carries
// in the same time. Two figures a kind of frame: wall-clock throughput (the two threads on
// whatever cores the system gives them), and the CPU both threads spent (the process's CPU time
// over the timed part), each against the bus time of the frames: their bits, stuff bits and
// intermission included, at 1 us a bit.
//
// The frames are captured with the data requests held, so that the capture itself (the card's
// rendering, which real hardware does) is not timed, nor the reader's pause while the card had
// nothing; the timed part starts when the reader's waiting request goes on.
#include "bench_report.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "carddrv.h"
#include "carddrv_analyzer.h"
#include "carddrv_wave.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace {

constexpr uint32_t kBatch = 2000;
constexpr const char *kProgram = R"({"brp":1,"tseg1":63,"tseg2":16,"sjw":16})"; // 80 cycles a bit

[[noreturn]] void fail(const char *what, int32_t r)
{
    std::fprintf(stderr, "diag_capture_path: %s: %d\n", what, r);
    std::abort();
}

void check(int32_t r, const char *what)
{
    if (r != canOK)
        fail(what, r);
}

struct Frame {
    uint32_t id, flags, length;
    uint8_t data[8];
};

// kind 0: standard identifier, 8 bytes; kind 1: standard identifier, no data (the most frames a
// second); kind 2: a mix of standard and extended identifiers and of every classic length.
Frame frameOf(int kind, uint32_t i)
{
    Frame f{};
    bool ext = kind == 2 && i % 3 == 0;
    f.id = ext ? (0x1234567u + i) & 0x1FFFFFFFu : (0x100u + i) & 0x7FFu;
    f.flags = ext ? canMSG_EXT : canMSG_STD;
    f.length = kind == 0 ? 8 : kind == 1 ? 0 : i % 9;
    for (uint32_t k = 0; k < sizeof f.data; k++)
        f.data[k] = k < f.length ? uint8_t(i * 13 + k) : 0;
    return f;
}
const char *const kKinds[] = {"8-byte standard frames", "standard frames without data",
                              "frames of every classic length, standard and extended"};

double busMicroseconds(const Frame &f)
{
    WaveFrame w;
    w.id = f.id;
    w.ide = (f.flags & canMSG_EXT) != 0;
    w.dlc = uint8_t(f.length);
    std::memcpy(w.data, f.data, f.length);
    return double(wave_frame_layout(w).bits.size()); // SOF to the end of the intermission
}

double processCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int32_t openChannel(int32_t channel)
{
    int32_t h = canifOpenInternal(channel, 0, 0, 0);
    if (h < 0)
        fail("open", h);
    check(canifSetBusParams(h, 1000000, 13, 2, 1, 1, 0), "bus parameters");
    check(canifBusOn(h), "bus on");
    return h;
}

void BM_CapturePath(benchmark::State &state)
{
    const int kind = int(state.range(0));
    canifUnloadLibrary();
    carddrv_install_default();
    uint32_t count = 0;
    check(canifEnumHardwareEx(&count), "enumeration");
    int32_t tx = openChannel(0), ax = openChannel(1);
    check(carddrv_analyzer_set_fifo_capacity(CARDDRV_DEFAULT_DRIVER, 0, 1, 512u << 20), "fifo");
    check(diagifAttachAnalyzer(ax, 0), "attach");
    check(diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, kProgram), "set program");
    check(diagifStart(ax), "start");
    std::unique_ptr<DiagSample> sample(new DiagSample);
    double busUs = 0, wallS = 0, cpuS = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        carddrv_analyzer_hold_data(CARDDRV_DEFAULT_DRIVER, 0, 1, 1);
        for (uint32_t i = 0; i < kBatch; i++) {
            Frame f = frameOf(kind, i);
            check(canifWrite(tx, f.id, f.data, f.length, f.flags), "write");
            busUs += busMicroseconds(f);
            if (i % 256 == 255) {
                canifFlushReceiveQueue(tx);
                canifFlushReceiveQueue(ax);
            }
        }
        canifFlushReceiveQueue(tx);
        canifFlushReceiveQueue(ax);
        // The reader is to be waiting in its data request, not in the idle pause of an empty card.
        while (carddrv_analyzer_data_waiting(CARDDRV_DEFAULT_DRIVER, 0, 1) < 1)
            Sleep(1);
        const double cpu0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        carddrv_analyzer_hold_data(CARDDRV_DEFAULT_DRIVER, 0, 1, 0);
        for (uint32_t got = 0; got < kBatch;) {
            sample->flags = 0;
            int32_t r = diagifReadSampleWait(ax, sample.get(), 2000);
            if (r != canOK)
                fail("read", r);
            if (sample->flags != 0) {
                if (sample->id != frameOf(kind, got).id)
                    fail("frame out of order", int32_t(got));
                got++;
            }
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpuS += processCpuSeconds() - cpu0;
        wallS += wall;
        state.SetIterationTime(wall);
        frames += kBatch;
    }
    CarddrvAnalyzerState s;
    carddrv_analyzer_state(CARDDRV_DEFAULT_DRIVER, 0, 1, &s);
    if (s.framesLost != 0)
        fail("frames lost in the card", int32_t(s.framesLost));
    check(diagifStop(ax), "stop");
    check(diagifDetachAnalyzer(ax), "detach");
    canifUnloadLibrary();
    state.SetItemsProcessed(int64_t(frames));
    state.counters["bus_us/frame"] = busUs / double(frames);
    state.counters["wall_us/frame"] = wallS * 1e6 / double(frames);
    state.counters["cpu_us/frame"] = cpuS * 1e6 / double(frames);
}

BENCHMARK(BM_CapturePath)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

bool print(const bench::Figures &f)
{
    bool any = false;
    for (int kind = 0; kind < 3; ++kind) {
        const std::string name = "BM_CapturePath/kind:" + std::to_string(kind);
        const double bus = f.counter(name, "bus_us/frame"), wall = f.counter(name, "wall_us/frame"),
                     cpu = f.counter(name, "cpu_us/frame");
        if (bus <= 0 || wall <= 0 || cpu <= 0)
            continue;
        std::printf("capture, %s: %.1fx a saturated 1 Mbit/s bus by the wall clock, %.1fx by the CPU of both "
                    "threads (%.2f us wall, %.2f us CPU, %.0f us of bus a frame)\n",
                    kKinds[kind], bus / wall, bus / cpu, wall, cpu, bus);
        any = true;
    }
    return any;
}

constexpr const char *kMeaning =
    "the frames' time on the bus over the wall-clock time from the reader's first request to\n"
    "the host's last decoded read, and over the CPU time the process spent meanwhile, reader\n"
    "and host threads together; >= 1 keeps up with a bus that carries such frames back to back";

} // namespace

SXBENCH_MAIN(print, kMeaning)
