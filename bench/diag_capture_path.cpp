// Capture path of the bus analyzer: frames the simulated analyzer of channel 1 captured from
// channel 0, moved by the library's reader thread into the sample queue and decoded by
// diagifReadSample, against the frames a saturated 1 Mbit/s classic bus carries in the same time.
// "frames_per_s" counts decoded frames per second of the host's reads; "bus_frames_per_s" is the
// bus's rate for the same frames back to back (their bits, stuff bits and intermission included,
// at 1 us a bit); "ratio" is the first over the second: the goal is 10 or more on one core (run it
// under taskset -c 0 for that figure).
//
// The frames are captured with the data requests held, so that the capture itself (the card's
// rendering, which real hardware does) is not timed, nor the reader's pause while the card had
// nothing; the timed part starts when the reader's waiting request goes on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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
    for (uint32_t k = 0; k < f.length; k++)
        f.data[k] = uint8_t(i * 13 + k);
    return f;
}

double busMicroseconds(const Frame &f)
{
    WaveFrame w;
    w.id = f.id;
    w.ide = (f.flags & canMSG_EXT) != 0;
    w.dlc = uint8_t(f.length);
    std::memcpy(w.data, f.data, f.length);
    return double(wave_frame_layout(w).bits.size()); // SOF to the end of the intermission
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
    double busUs = 0, readS = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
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
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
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
        readS += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames += kBatch;
    }
    CarddrvAnalyzerState s;
    carddrv_analyzer_state(CARDDRV_DEFAULT_DRIVER, 0, 1, &s);
    if (s.framesLost != 0)
        fail("frames lost in the card", int32_t(s.framesLost));
    check(diagifStop(ax), "stop");
    check(diagifDetachAnalyzer(ax), "detach");
    canifUnloadLibrary();
    double busRate = double(frames) / (busUs * 1e-6);
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["bus_frames_per_s"] = busRate;
    state.SetItemsProcessed(int64_t(frames));
    state.counters["ratio"] = readS > 0 ? double(frames) / readS / busRate : 0.0;
}

BENCHMARK(BM_CapturePath)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
