// The bitrate estimate as a host drives it: an autobaud program runs on the analyzer of channel 1,
// the bus carries classic frames at 1 Mbit/s, the card delivers one packet a frame, and the host
// calls diagifCalculateBitrate once a packet, so that every call adds one packet to the histogram
// and estimates over all of it. Timed: that call alone, the packet already in the sample queue
// (fed through the card's FIFO and the library's reader thread, as on a bus). The ratio: a
// packet's bus time (its frame's bits, stuff bits and intermission, at 1 us a bit) over the call,
// after 10, 100, 1,000 and 10,000 packets, and how much the call grew from 10 to 10,000 packets.
// (Between those points the packets go in larger drains, untimed: the histogram, and so the cost
// of the next call, is the same whichever calls added them.)
//
// Two buses: clean, the packets the card sends for the frames; noisy, the same frames rendered by
// the card's waveform source with one-sample spikes (the bench checks that without the spikes its
// rendering gives the card's packets), so that level runs of every length fill the histogram.
#include "bench_report.h"

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "analyzer_packet.h"
#include "carddrv.h"
#include "carddrv_analyzer.h"
#include "carddrv_wave.h"
#include "digital_samples.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace {

constexpr uint32_t kFrames = 256;       // distinct frames, sent in turn
constexpr uint32_t kPackets = 10000;    // packets a pass
constexpr double kNoise = 0.00005;      // chance of a spike a sample on the noisy bus: 3 a packet
const uint32_t kCheckpoints[] = {10, 100, 1000, 10000};
constexpr uint32_t kMaxRun = 81920;     // run lengths the histogram counts, in samples

[[noreturn]] void fail(const char *what, long r = 0)
{
    std::fprintf(stderr, "autobaud_estimate: %s: %ld\n", what, r);
    std::abort();
}

void check(int32_t r, const char *what)
{
    if (r != canOK)
        fail(what, r);
}

using Packet = std::vector<uint8_t>;

struct Traffic {
    std::vector<WaveFrame> frames;
    std::vector<double> busUs;            // a frame's time on the bus
    std::vector<Packet> clean;            // the card's packet of each frame
    std::vector<Packet> noisy;            // kPackets packets: frame i % kFrames with spikes of seed i + 1
};

struct Rig {
    int32_t tx = -1, ax = -1;
    Traffic traffic;
};

WaveFrame frameOf(uint32_t i, uint32_t &seed)
{
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 8; };
    WaveFrame f;
    f.ide = i % 3 == 0;
    f.id = next() & (f.ide ? 0x1FFFFFFFu : 0x7FFu);
    f.dlc = uint8_t(next() % 9);
    for (uint8_t &b : f.data)
        b = uint8_t(next());
    return f;
}

// The level runs a packet decodes to.
std::vector<uint32_t> runsOf(const Packet &p, DigitalSamples *record)
{
    if (analyzer_packet_parse(record, p.data(), int32_t(p.size())) != PACKET_OK)
        fail("a packet does not decode");
    std::vector<uint32_t> runs;
    const uint32_t max = SAMPLES_MAX_LEVELS;
    const uint32_t n = record->edge_count < max ? record->edge_count + 1 : max;
    for (uint32_t r = 0; r < n; ++r)
        runs.push_back(uint32_t(record->levels[r].nsamples));
    return runs;
}

// The card's rendering of a frame under the autobaud program of the default analyzer (8 samples a
// cycle, the sampling aligned to the bits), from a sender at 1 Mbit/s (brp 5, 16 quanta).
Packet render(const WaveFrame &f, double noise, uint32_t seed)
{
    WaveConfig cfg;
    cfg.samples_per_word = 8;
    cfg.nominal = {5, 13, 2, 2};
    cfg.sof_offset_samples = 0;
    cfg.noise = noise;
    cfg.seed = seed;
    cfg.max_packet_bytes = CARDDRV_ANALYZER_PACKET_MAX;
    const WaveAnalysis a = wave_levels(wave_render(wave_frame_layout(f), cfg).samples, cfg);
    if (a.packets.size() != 1)
        fail("a frame is not one packet", long(a.packets.size()));
    return a.packets[0].bytes;
}

void hold(int on) { carddrv_analyzer_hold_data(CARDDRV_DEFAULT_DRIVER, 0, 1, on); }

// Returns once the reader thread waits in its next data request, so that what it took before is
// in the sample queue.
void waitForReader()
{
    while (carddrv_analyzer_data_waiting(CARDDRV_DEFAULT_DRIVER, 0, 1) < 1)
        sched_yield();
}

// Lets the reader take, one transfer at a time, everything the card's FIFO holds.
void drainCard()
{
    for (;;) {
        CarddrvAnalyzerState s;
        if (carddrv_analyzer_state(CARDDRV_DEFAULT_DRIVER, 0, 1, &s) != 0)
            fail("no analyzer");
        if (s.fifoPackets == 0)
            return;
        hold(0);
        hold(1);
        waitForReader();
    }
}

Rig &rig()
{
    static Rig *r = nullptr;
    if (r != nullptr)
        return *r;
    r = new Rig;
    canifUnloadLibrary();
    carddrv_install_default();
    uint32_t count = 0;
    check(canifEnumHardwareEx(&count), "enumeration");
    for (int32_t *h : {&r->tx, &r->ax}) {
        *h = canifOpenInternal(h == &r->tx ? 0 : 1, 0, 0, 0);
        if (*h < 0)
            fail("open", *h);
        check(canifSetBusParams(*h, 1000000, 13, 2, 2, 1, 0), "bus parameters");
        check(canifBusOn(*h), "bus on");
    }
    check(carddrv_analyzer_set_fifo_capacity(CARDDRV_DEFAULT_DRIVER, 0, 1, 256u << 20), "fifo");
    check(diagifAttachAnalyzer(r->ax, 0), "attach");
    check(diagifSetProgram(r->ax, diagPROGRAM_TYPE_AUTOBAUD, "{}"), "set program");
    check(diagifStart(r->ax), "start");

    // The clean bus: what the card sends for each frame, read raw from the sample queue.
    Traffic &t = r->traffic;
    uint32_t seed = 7;
    hold(1);
    for (uint32_t i = 0; i < kFrames; ++i) {
        WaveFrame f = frameOf(i, seed);
        t.frames.push_back(f);
        t.busUs.push_back(double(wave_frame_layout(f).bits.size()));
        check(canifWrite(r->tx, f.id, f.data, f.dlc, f.ide ? canMSG_EXT : canMSG_STD), "write");
        canifFlushReceiveQueue(r->tx);
        canifFlushReceiveQueue(r->ax);
    }
    waitForReader();
    drainCard();
    std::vector<uint8_t> buffer(16384);
    for (;;) {
        uint32_t length = 0;
        check(diagifReadSampleRaw(r->ax, buffer.data(), uint32_t(buffer.size()), &length), "raw read");
        if (length == 0)
            break;
        t.clean.emplace_back(buffer.begin(), buffer.begin() + length);
    }
    if (t.clean.size() != kFrames)
        fail("the card did not send one packet a frame", long(t.clean.size()));

    // The noisy bus, from the card's own rendering with spikes added.
    std::unique_ptr<DigitalSamples> a(new DigitalSamples), b(new DigitalSamples);
    for (uint32_t i = 0; i < kFrames; ++i)
        if (runsOf(render(t.frames[i], 0, 1), a.get()) != runsOf(t.clean[i], b.get()))
            fail("the bench's rendering of a frame is not the card's", long(i));
    for (uint32_t i = 0; i < kPackets; ++i)
        t.noisy.push_back(render(t.frames[i % kFrames], kNoise, i + 1));
    return *r;
}

// Argument: 0 the clean bus, 1 the noisy one. An iteration is one pass from an empty histogram
// to kPackets packets; the calls that add packets N - N/10 + 1 to N (the Nth alone for N = 10)
// are fed one packet each and timed, and stand for N. The packets before them go in larger
// drains: the histogram is the same whichever calls added its packets.
void BM_BitratePerPacket(benchmark::State &state)
{
    Rig &r = rig();
    const bool noisy = state.range(0) != 0;
    std::unique_ptr<DigitalSamples> record(new DigitalSamples);
    std::vector<bool> lengthSeen(kMaxRun);
    DiagBitrateResult result;
    std::memset(&result, 0, sizeof result);
    double callS[4] = {}, busUs[4] = {}, bins[4] = {};
    uint32_t calls[4] = {};
    double totalS = 0;
    uint32_t n = 0, inUse = 0; // packets fed, run lengths seen
    auto feed = [&]() {
        const uint32_t frame = n % kFrames;
        const Packet &p = noisy ? r.traffic.noisy[n] : r.traffic.clean[frame];
        if (carddrv_analyzer_inject(CARDDRV_DEFAULT_DRIVER, 0, 1, p.data(), uint32_t(p.size())) != 1)
            fail("the card's FIFO refused a packet");
        for (uint32_t len : runsOf(p, record.get()))
            if (len < kMaxRun && !lengthSeen[len]) {
                lengthSeen[len] = true;
                ++inUse;
            }
        ++n;
        return frame;
    };
    for (auto _ : state) {
        // An empty histogram and a fresh acquisition; the stop waits for the reader, so it is let go.
        hold(0);
        check(diagifResetBitrateCalculation(r.ax), "reset");
        hold(1);
        waitForReader();
        std::fill(lengthSeen.begin(), lengthSeen.end(), false);
        n = inUse = 0;
        for (int at = 0; at < 4; ++at) {
            const uint32_t N = kCheckpoints[at], window = N / 10 > 1 ? N / 10 : 1;
            while (n < N - window) {
                for (uint32_t k = 0; k < 1000 && n < N - window; ++k)
                    feed();
                drainCard();
                check(diagifCalculateBitrate(r.ax, &result), "diagifCalculateBitrate");
            }
            while (n < N) {
                const uint32_t frame = feed();
                hold(0);
                hold(1);
                waitForReader();
                const auto t0 = std::chrono::steady_clock::now();
                const int32_t rc = diagifCalculateBitrate(r.ax, &result);
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                check(rc, "diagifCalculateBitrate");
                totalS += s;
                callS[at] += s;
                busUs[at] += r.traffic.busUs[frame];
                ++calls[at];
            }
            bins[at] += inUse;
        }
    }
    state.SetIterationTime(totalS / double(state.iterations()));
    const char *names[] = {"10", "100", "1000", "10000"};
    for (int i = 0; i < 4; ++i) {
        state.counters[std::string("us@") + names[i]] = callS[i] * 1e6 / calls[i];
        state.counters[std::string("bus_us@") + names[i]] = busUs[i] / calls[i];
        state.counters[std::string("bins@") + names[i]] = bins[i] / double(state.iterations());
    }
    state.counters["kbit/s"] = result.bitrate;
    state.counters["confidence"] = result.confidence;
}

BENCHMARK(BM_BitratePerPacket)->ArgName("noisy")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

bool print(const bench::Figures &f)
{
    const char *buses[] = {"clean bus", "noisy bus"};
    const char *names[] = {"10", "100", "1000", "10000"};
    const char *counts[] = {"10", "100", "1,000", "10,000"};
    bool any = false;
    for (int noisy = 0; noisy < 2; ++noisy) {
        const std::string name = "BM_BitratePerPacket/noisy:" + std::to_string(noisy);
        double first = 0;
        for (int i = 0; i < 4; ++i) {
            const double us = f.counter(name, (std::string("us@") + names[i]).c_str()),
                         bus = f.counter(name, (std::string("bus_us@") + names[i]).c_str()),
                         bins = f.counter(name, (std::string("bins@") + names[i]).c_str());
            if (us <= 0 || bus <= 0)
                continue;
            if (i == 0)
                first = us;
            std::printf("bitrate estimate, %s, %6s packets: %6.2fx a packet's bus time (%.1f us a call, %.0f us "
                        "of bus a packet, %.0f run lengths in the histogram)\n",
                        buses[noisy], counts[i], bus / us, us, bus, bins);
            if (i == 3 && first > 0)
                std::printf("bitrate estimate, %s: a call at 10,000 packets costs %.2fx a call at 10\n", buses[noisy],
                            us / first);
            any = true;
        }
    }
    return any;
}

constexpr const char *kMeaning =
    "a packet's bus time over one diagifCalculateBitrate call that adds it and estimates;\n"
    ">= 1 keeps up with a saturated bus when the host calls once a packet. The growth is\n"
    "the cost of a call at 10,000 packets over its cost at 10; 1.00 is flat";

} // namespace

SXBENCH_MAIN(print, kMeaning)
