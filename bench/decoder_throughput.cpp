// The analyzer's decoder against real time, at every bit timing: the packets the simulated
// analyzer delivers under a sample trigger for a set of frames (rendered by the waveform source as
// the card renders them, at the bus's timing), decoded one after the other as a decoded read
// decodes them. The ratio is the frames' bus time (SOF to the end of the intermission, stuff bits
// and the data phase's bits included) over the time decoding their packets took.
#include "bench_report.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "analyzer_packet.h"
#include "carddrv_wave.h"
#include "digital_samples.h"

namespace {

struct Timing {
    const char *name;
    bool fdf, brs;
    WaveBitTiming nominal, data; // 80 MHz cycles: brp * (1 + tseg1 + tseg2) a bit
    uint32_t spw;                // samples a clock cycle: 8, or 10 for the analyzer version that has them
    double noise;                // chance of a one-sample spike a sample
};

constexpr WaveBitTiming k125k = {8, 63, 16, 16}, k250k = {4, 63, 16, 16}, k500k = {2, 63, 16, 16},
                        k1M = {1, 63, 16, 16}, k2M = {1, 29, 10, 10}, k4M = {1, 14, 5, 5}, k5M = {1, 11, 4, 4},
                        k8M = {1, 7, 2, 2};

const Timing kTimings[] = {
    {"classic 125k", false, false, k125k, k2M, 8, 0},
    {"classic 250k", false, false, k250k, k2M, 8, 0},
    {"classic 500k", false, false, k500k, k2M, 8, 0},
    {"classic 1M", false, false, k1M, k2M, 8, 0},
    {"FD 500k", true, false, k500k, k2M, 8, 0},
    {"FD 1M", true, false, k1M, k2M, 8, 0},
    {"FD 500k/2M", true, true, k500k, k2M, 8, 0},
    {"FD 1M/2M", true, true, k1M, k2M, 8, 0},
    {"FD 500k/4M", true, true, k500k, k4M, 8, 0},
    {"FD 1M/4M", true, true, k1M, k4M, 8, 0},
    {"FD 1M/5M", true, true, k1M, k5M, 8, 0},
    {"FD 1M/8M", true, true, k1M, k8M, 8, 0},
    {"classic 1M, 10 samples a cycle", false, false, k1M, k2M, 10, 0},
    {"FD 1M/5M, 10 samples a cycle", true, true, k1M, k5M, 10, 0},
    {"classic 500k, noisy bus", false, false, k500k, k2M, 8, 0.0005},
};
constexpr int kTimingCount = sizeof kTimings / sizeof kTimings[0];
constexpr int kFrames = 16;

struct Capture {
    std::vector<std::vector<uint8_t>> packets;
    double bus_us = 0; // the frames' time on the bus
    double bytes = 0;
};

// Frames of every length and both identifier kinds at one timing; made once.
const Capture &capture(int which)
{
    static Capture all[kTimingCount];
    Capture &c = all[which];
    if (!c.packets.empty())
        return c;
    const Timing &t = kTimings[which];
    uint32_t seed = 1;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < kFrames; ++i) {
        WaveFrame f;
        f.ide = i % 2 != 0;
        f.id = (next() >> 3) & (f.ide ? 0x1FFFFFFFu : 0x7FFu);
        f.fdf = t.fdf;
        f.brs = t.brs;
        f.dlc = uint8_t((next() >> 16) % (t.fdf ? 16 : 9));
        for (uint8_t &b : f.data)
            b = uint8_t(next() >> 16);
        WaveConfig cfg;
        cfg.samples_per_word = t.spw;
        cfg.nominal = t.nominal;
        cfg.data = t.data;
        cfg.noise = t.noise;
        cfg.seed = uint32_t(i + 1);
        const WaveCapture cap = wave_capture(f, cfg);
        for (const WavePacket &p : cap.analysis.packets) {
            c.packets.push_back(p.bytes);
            c.bytes += double(p.bytes.size());
        }
        c.bus_us += double(cap.signal.bit_start.back() - cap.signal.bit_start.front()) / (80.0 * t.spw);
    }
    return c;
}

void BM_Decode(benchmark::State &state)
{
    const Capture &c = capture(int(state.range(0)));
    std::unique_ptr<DigitalSamples> record(new DigitalSamples);
    std::memset(record.get(), 0, sizeof *record);
    for (auto _ : state) {
        for (const auto &p : c.packets) {
            const PacketStatus st = analyzer_packet_parse(record.get(), p.data(), int32_t(p.size()));
            if (st != PACKET_OK)
                std::abort();
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(kTimings[state.range(0)].name);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    state.counters["bus_us"] = c.bus_us;
    state.counters["packets"] = double(c.packets.size());
    state.counters["bytes"] = c.bytes;
}

BENCHMARK(BM_Decode)->ArgName("timing")->DenseRange(0, kTimingCount - 1)->Unit(benchmark::kMicrosecond);

bool print(const bench::Figures &f)
{
    bool any = false;
    for (int i = 0; i < kTimingCount; ++i) {
        const std::string name = "BM_Decode/timing:" + std::to_string(i);
        const double decode = f.seconds(name), bus = f.counter(name, "bus_us");
        if (decode <= 0 || bus <= 0)
            continue;
        std::printf("decoding, %-32s %6.1fx real time (%.1f us of decoding for %.0f us of bus)\n",
                    (std::string(kTimings[i].name) + ":").c_str(), bus * 1e-6 / decode, decode * 1e6, bus);
        any = true;
    }
    return any;
}

constexpr const char *kMeaning =
    "the frames' time on the bus over the time their packets took to decode; >= 1 keeps up\n"
    "with a bus that carries such frames back to back";

} // namespace

SXBENCH_MAIN(print, kMeaning)
