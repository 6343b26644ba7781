// Bitrate estimate against the bus: the cost of adding one autobaud packet and estimating over
// the whole histogram, and of parsing it first, against the time a saturated 1 Mbit/s bus takes
// to fill that packet. "spare" is bus time / processing time on one core: the goal is 10 or more,
// whatever the number of packets the histogram already holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analyzer_packet.h"
#include "autobaud.h"
#include "carddrv_wave.h"
#include "digital_samples.h"

namespace {

constexpr uint32_t kSpw = 8;
constexpr uint32_t kCyclesPerBit = 80; // 1 Mbit/s at 80 MHz
constexpr double kSamplesPerUs = 80.0 * kSpw;

struct Traffic {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<double> bus_us; // time the bus took to fill each packet
};

uint16_t level_word(uint32_t repeat, uint32_t level)
{
    return wave_samples_word(repeat, level ? 0xFF : 0x00);
}

// Back-to-back frames of every kind (classic and FD without bit-rate switch, so the whole bus runs
// at 1 Mbit/s), each edge moved by up to one clock cycle, cut into the largest packets the
// analyzer delivers: sample words only, as an autobaud program records levels.
const Traffic& traffic()
{
    static Traffic t;
    if (!t.packets.empty())
        return t;
    std::mt19937 rng(11);
    std::vector<uint32_t> runs; // in clock cycles, alternating from recessive
    uint32_t level = 1, run = 0;
    for (int f = 0; f < 3000; ++f) {
        WaveFrame frame;
        frame.ide = rng() % 2;
        frame.id = frame.ide ? rng() & 0x1FFFFFFF : rng() & 0x7FF;
        frame.fdf = rng() % 3 == 0;
        frame.dlc = static_cast<uint8_t>(rng() % (frame.fdf ? 16 : 9));
        for (uint8_t& b : frame.data)
            b = static_cast<uint8_t>(rng());
        for (const WaveBit& b : wave_frame_layout(frame).bits) {
            if (b.level != level) {
                runs.push_back(run);
                level = b.level;
                run = 0;
            }
            run += kCyclesPerBit;
        }
    }
    runs.push_back(run);
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        const int jitter = static_cast<int>(rng() % 3) - 1;
        runs[i] += jitter;
        runs[i + 1] -= jitter;
    }

    const size_t max_words = (8192 - PACKET_MIN_BYTES) / 2 / 4 * 4;
    std::vector<uint16_t> words;
    uint32_t cycles = 0;
    level = 1;
    auto flush = [&]() {
        WavePacketHeader h;
        t.packets.push_back(wave_packet_build(h, words));
        t.bus_us.push_back(cycles * kSpw / kSamplesPerUs);
        words.clear();
        cycles = 0;
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        if (words.size() + 2 + runs[i] / 128 > max_words)
            flush();
        if (words.empty())
            words.push_back(level_word(0, level)); // the initial level
        uint32_t left = runs[i];
        words.push_back(level_word(0, level)); // the change, without repeats
        --left;
        while (left > 0) {
            const uint32_t n = std::min<uint32_t>(left, 128);
            words.push_back(level_word(n - 1, level));
            left -= n;
        }
        cycles += runs[i];
        level ^= 1;
    }
    return t;
}

std::unique_ptr<DigitalSamples> new_record()
{
    std::unique_ptr<DigitalSamples> r(new DigitalSamples);
    std::memset(r.get(), 0, sizeof *r);
    return r;
}

std::unique_ptr<AutobaudHistogram> new_histogram()
{
    std::unique_ptr<AutobaudHistogram> h(new AutobaudHistogram);
    std::memset(h.get(), 0, sizeof *h);
    return h;
}

// Argument 0: packets of bus traffic already in the histogram before timing. Argument 1: 1 to
// parse every packet as the bitrate operation does, 0 to estimate over decoded packets only.
void BM_EstimatePerPacket(benchmark::State& state)
{
    const Traffic& t = traffic();
    const size_t before = static_cast<size_t>(state.range(0));
    const bool parse = state.range(1) != 0;
    auto h = new_histogram();
    auto record = new_record();
    DiagBitrateResult result;
    for (size_t i = 0; i < before; ++i) {
        const auto& p = t.packets[i % t.packets.size()];
        analyzer_packet_parse(record.get(), p.data(), static_cast<int32_t>(p.size()));
        autobaud_histogram_add(h.get(), record.get());
    }
    // Decoded records of a few packets, for the estimate alone.
    const size_t kept = 8;
    std::vector<std::unique_ptr<DigitalSamples>> decoded;
    for (size_t i = 0; i < kept; ++i) {
        decoded.push_back(new_record());
        const auto& p = t.packets[(before + i) % t.packets.size()];
        analyzer_packet_parse(decoded.back().get(), p.data(), static_cast<int32_t>(p.size()));
    }

    using clock = std::chrono::steady_clock;
    double busy_s = 0, bus_s = 0;
    size_t n = before;
    for (auto _ : state) {
        const size_t k = n % t.packets.size();
        const auto& p = t.packets[k];
        const clock::time_point t0 = clock::now();
        if (parse) {
            analyzer_packet_parse(record.get(), p.data(), static_cast<int32_t>(p.size()));
            autobaud_estimate(record.get(), h.get(), &result);
        } else {
            // The same packet's runs in turn, so that the histogram keeps growing as on a bus.
            autobaud_estimate(decoded[n % kept].get(), h.get(), &result);
        }
        benchmark::DoNotOptimize(result);
        const clock::time_point t1 = clock::now();
        busy_s += std::chrono::duration<double>(t1 - t0).count();
        bus_s += t.bus_us[k] * 1e-6;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++n;
    }
    {
        std::vector<uint32_t> folded(AUTOBAUD_FOLDED_BINS);
        autobaud_histogram_fold(folded.data(), h.get(), kSpw);
        state.counters["folded_bins_used"] = static_cast<double>(
            std::count_if(folded.begin(), folded.end(), [](uint32_t b) { return b != 0; }));
    }
    state.counters["kbit/s"] = result.bitrate;
    state.counters["confidence"] = result.confidence;
    state.counters["bus_us/packet"] = bus_s / static_cast<double>(state.iterations()) * 1e6;
    state.counters["spare"] = bus_s / busy_s;
}

// Worst case, no bus makes it: every folded bin nonzero.
void BM_EstimateEveryBinFilled(benchmark::State& state)
{
    const Traffic& t = traffic();
    auto h = new_histogram();
    for (uint32_t i = 0; i < AUTOBAUD_HISTOGRAM_BINS; ++i)
        h->bins[i] = 1 + i % 7;
    auto record = new_record();
    const auto& p = t.packets[0];
    analyzer_packet_parse(record.get(), p.data(), static_cast<int32_t>(p.size()));
    DiagBitrateResult result;
    for (auto _ : state) {
        autobaud_estimate(record.get(), h.get(), &result);
        benchmark::DoNotOptimize(result);
    }
    state.counters["bus_us/packet"] = t.bus_us[0];
}

} // namespace

BENCHMARK(BM_EstimatePerPacket)
    ->Args({0, 0})
    ->Args({100, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EstimateEveryBinFilled)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
