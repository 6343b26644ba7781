// Clock statistics against the bus: the cost of one packet as the clock-offset operation spends it
// (parse, measure, read the statistics of an identifier) against the time a saturated 1 Mbit/s
// bus takes to carry that frame and its intermission, with 1 or 2,048 identifiers and 0 or 100,000
// packets already held. The ratio is the packet's bus time over its processing time.
#include "bench_report.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analyzer_packet.h"
#include "carddrv_wave.h"
#include "clock_tolerance.h"
#include "digital_samples.h"

namespace {

constexpr uint32_t kBitrate = 1000000;
constexpr double kSamplesPerUs = 640.0;

struct Frames {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint32_t> ids;
    std::vector<double> bus_us;
};

// CAN FD frames without bit-rate switch (the whole frame at 1 Mbit/s, so the bus is as busy as
// it gets at that rate) of every length, one packet each, from senders 200 ppm slow.
const Frames& frames(uint32_t identifiers)
{
    static Frames cache[2];
    Frames& f = cache[identifiers > 1];
    if (!f.packets.empty())
        return f;
    std::mt19937 rng(5);
    WaveConfig cfg;
    cfg.nominal = {1, 63, 16, 16}; // 80 cycles: 1 Mbit/s
    cfg.skew_ppm = -200;
    for (int n = 0; n < 64; ++n) {
        WaveFrame w;
        w.id = identifiers > 1 ? rng() % identifiers : 0x100;
        w.fdf = true;
        w.dlc = static_cast<uint8_t>(n % 16);
        for (uint8_t& b : w.data)
            b = static_cast<uint8_t>(rng());
        cfg.seed = static_cast<uint32_t>(n);
        const WaveCapture cap = wave_capture(w, cfg);
        if (cap.analysis.packets.size() != 1)
            continue;
        f.packets.push_back(cap.analysis.packets[0].bytes);
        f.ids.push_back(w.id);
        f.bus_us.push_back((cap.signal.bit_start.back() - cap.signal.bit_start.front()) / kSamplesPerUs);
    }
    return f;
}

// Argument 0: identifiers on the bus (1 or 2,048, the standard ones in random order). Argument 1:
// packets added before timing.
void BM_ClockStatisticsPerPacket(benchmark::State& state)
{
    const uint32_t identifiers = static_cast<uint32_t>(state.range(0));
    const Frames& f = frames(identifiers);
    const size_t before = static_cast<size_t>(state.range(1));
    std::unique_ptr<DigitalSamples> record(new DigitalSamples);
    std::memset(record.get(), 0, sizeof *record);
    clocktolerance_dealloc();
    clocktolerance_alloc();
    double min, max, mean, sd;
    uint32_t count;
    if (identifiers > 1) {
        std::vector<uint32_t> order(identifiers);
        for (uint32_t i = 0; i < identifiers; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(9));
        for (uint32_t id : order)
            clocktolerance_get(id, &min, &max, &mean, &sd, &count);
    }
    for (size_t i = 0; i < before; ++i) {
        const auto& p = f.packets[i % f.packets.size()];
        analyzer_packet_parse(record.get(), p.data(), static_cast<int32_t>(p.size()));
        clocktolerance_calc(record.get(), kBitrate);
    }

    using clock = std::chrono::steady_clock;
    double bus_s = 0;
    size_t n = before;
    for (auto _ : state) {
        const size_t k = n % f.packets.size();
        const auto& p = f.packets[k];
        const clock::time_point t0 = clock::now();
        analyzer_packet_parse(record.get(), p.data(), static_cast<int32_t>(p.size()));
        clocktolerance_calc(record.get(), kBitrate);
        clocktolerance_get(f.ids[k], &min, &max, &mean, &sd, &count);
        benchmark::DoNotOptimize(mean);
        const clock::time_point t1 = clock::now();
        bus_s += f.bus_us[k] * 1e-6;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++n;
    }
    state.counters["mean_ppm"] = mean * 1e6;
    state.counters["bus_us/packet"] = bus_s / static_cast<double>(state.iterations()) * 1e6;
    clocktolerance_dealloc();
}

} // namespace

BENCHMARK(BM_ClockStatisticsPerPacket)
    ->Args({1, 0})
    ->Args({1, 100000})
    ->Args({2048, 0})
    ->Args({2048, 100000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

namespace {

bool print(const bench::Figures &f)
{
    bool any = false;
    for (uint32_t ids : {1u, 2048u})
        for (uint32_t before : {0u, 100000u}) {
            const std::string name =
                "BM_ClockStatisticsPerPacket/" + std::to_string(ids) + "/" + std::to_string(before);
            const double s = f.seconds(name), bus = f.counter(name, "bus_us/packet");
            if (s <= 0 || bus <= 0)
                continue;
            std::printf("clock statistics, %4u identifiers, %6u packets held: %6.1fx a packet's bus time "
                        "(%.2f us a packet, %.0f us of bus)\n",
                        ids, before, bus * 1e-6 / s, s * 1e6, bus);
            any = true;
        }
    return any;
}

constexpr const char *kMeaning =
    "a frame's time on a saturated 1 Mbit/s bus over the time its packet took to parse, measure\n"
    "and read back; >= 1 keeps up with the bus";

} // namespace

SXBENCH_MAIN(print, kMeaning)
