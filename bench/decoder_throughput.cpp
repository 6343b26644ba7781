// Decoding throughput of sample packets, in sample words per second, against one pass that only
// reads the same words (the memory limit) and one that reads them through the read cursor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "analyzer_packet.h"
#include "buffer.h"
#include "carddrv_wave.h"
#include "digital_samples.h"

namespace {

struct Capture {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<size_t> payload_offset; // bytes before the first sample word
    uint64_t words = 0;
};

struct Case {
    bool fdf, brs, ide;
    uint8_t dlc;
    uint32_t spw;
    double noise;
};

// Classic and FD frames, 8 and 10 samples per word; the last on a noisy bus (many short runs).
const Case cases[] = {{false, false, false, 8, 8, 0.0}, {false, false, true, 4, 8, 0.0},
                      {true, true, true, 15, 8, 0.0},   {true, true, false, 13, 10, 0.0},
                      {true, false, false, 9, 8, 0.0},  {false, false, false, 8, 8, 0.0005}};
constexpr int case_count = sizeof cases / sizeof cases[0];

// The packets of one case, or of all clean cases for -1.
const Capture& capture(int which)
{
    static Capture all[case_count + 1];
    static bool made[case_count + 1];
    Capture& c = all[which + 1];
    if (made[which + 1])
        return c;
    made[which + 1] = true;
    {
        Capture& out = c;
        uint32_t seed = 1;
        for (int i = 0; i < case_count; ++i) {
            const Case& k = cases[i];
            if (which >= 0 ? i != which : k.noise > 0)
                continue;
            WaveFrame f;
            f.id = k.ide ? 0x1ABCDEF0 : 0x2A5;
            f.ide = k.ide;
            f.fdf = k.fdf;
            f.brs = k.brs;
            f.dlc = k.dlc;
            for (uint8_t& b : f.data)
                b = static_cast<uint8_t>(seed = seed * 1103515245u + 12345);
            WaveConfig cfg;
            cfg.samples_per_word = k.spw;
            cfg.noise = k.noise;
            const WaveCapture cap = wave_capture(f, cfg);
            for (const WavePacket& p : cap.analysis.packets) {
                out.packets.push_back(p.bytes);
                const uint32_t type_words = k.spw == 10 ? 3 : 0;
                const size_t offset = 88 + 4 * type_words;
                out.payload_offset.push_back(offset);
                out.words += (p.bytes.size() - offset) / 2;
            }
        }
    }
    return c;
}

uint32_t read_words(const Capture& c)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < c.packets.size(); ++i) {
        const std::vector<uint8_t>& p = c.packets[i];
        for (size_t k = c.payload_offset[i]; k + 1 < p.size(); k += 2) {
            uint16_t w;
            std::memcpy(&w, &p[k], 2);
            sum += w;
        }
    }
    return sum;
}

void BM_DecodePackets(benchmark::State& state)
{
    const Capture& c = capture(static_cast<int>(state.range(0)));
    std::unique_ptr<DigitalSamples> record(new DigitalSamples);
    std::memset(record.get(), 0, sizeof *record);
    for (auto _ : state) {
        for (const auto& p : c.packets) {
            const PacketStatus st = analyzer_packet_parse(record.get(), p.data(), static_cast<int32_t>(p.size()));
            benchmark::DoNotOptimize(st);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.words));
    state.counters["packets"] = static_cast<double>(c.packets.size());
    state.counters["words"] = static_cast<double>(c.words);
}

// Every sample word loaded once and folded into a sum: what touching the words costs.
void BM_ReadWordsOnly(benchmark::State& state)
{
    const Capture& c = capture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const uint32_t sum = read_words(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.words));
}

// The goal as one figure: decoding and the read-only pass timed in turns over the same packets,
// so that both see the same load on the machine; "ratio" is decode time / read time.
void BM_DecodeToReadRatio(benchmark::State& state)
{
    const Capture& c = capture(static_cast<int>(state.range(0)));
    std::unique_ptr<DigitalSamples> record(new DigitalSamples);
    std::memset(record.get(), 0, sizeof *record);
    using clock = std::chrono::steady_clock;
    const int read_passes = 64;
    double decode_s = 0, read_s = 0;
    for (auto _ : state) {
        // The read pass runs many times in a row, as in BM_ReadWordsOnly: the words stay in the
        // cache and the clock's own cost is spread, so that it is not made slower than it is.
        const clock::time_point t0 = clock::now();
        for (int k = 0; k < read_passes; ++k) {
            const uint32_t sum = read_words(c);
            benchmark::DoNotOptimize(sum);
        }
        const clock::time_point t1 = clock::now();
        for (const auto& p : c.packets) {
            const PacketStatus st = analyzer_packet_parse(record.get(), p.data(), static_cast<int32_t>(p.size()));
            benchmark::DoNotOptimize(st);
        }
        benchmark::ClobberMemory();
        const clock::time_point t2 = clock::now();
        read_s += std::chrono::duration<double>(t1 - t0).count() / read_passes;
        decode_s += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double words = static_cast<double>(state.iterations()) * static_cast<double>(c.words);
    state.counters["decode_words/s"] = words / decode_s;
    state.counters["read_words/s"] = words / read_s;
    state.counters["ratio"] = decode_s / read_s;
}

// The same words through the decoder's own reader.
void BM_ReadWordsThroughCursor(benchmark::State& state)
{
    const Capture& c = capture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint32_t sum = 0;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            const std::vector<uint8_t>& p = c.packets[i];
            const size_t n = (p.size() - c.payload_offset[i]) / 2;
            buffer_init(p.data() + c.payload_offset[i], static_cast<int32_t>(p.size() - c.payload_offset[i]));
            for (size_t k = 0; k < n; ++k)
                sum += buffer_get_u16();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.words));
}

} // namespace

// Argument: -1 all clean frames together, 0 to 5 one case of the table.
BENCHMARK(BM_DecodePackets)->DenseRange(-1, case_count - 1);
BENCHMARK(BM_ReadWordsOnly)->Arg(-1)->Arg(case_count - 1);
BENCHMARK(BM_ReadWordsThroughCursor)->Arg(-1)->Arg(case_count - 1);
BENCHMARK(BM_DecodeToReadRatio)->Arg(-1)->Arg(case_count - 1)->UseManualTime();
BENCHMARK_MAIN();
