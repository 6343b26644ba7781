// Acquisition: every frame the bus carries, rendered at the sender's bit timing and clock and
// analysed with the running program's, goes into the packet FIFO of each running analyzer on that
// bus. Analyzers that run are kept in one short list of their bus, so that the frame path of a
// bus without an acquisition costs one test of an empty list.
#include "analyzer.h"

#include <algorithm>

namespace carddrv {

namespace {

void unlist(Bus &bus, const ChannelAnalyzer *a)
{
    std::vector<RunningAnalyzer> &list = bus.analyzers;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const RunningAnalyzer &r) { return r.analyzer == a; }),
               list.end());
}

constexpr uint64_t kCyclesPerTick = 80u * CARDDRV_CLOCK_TICK_US; // 80 MHz analyzer clock
constexpr uint32_t kSofOffsetSamples = 37; // the analyzer's sampling is not aligned to the bus bits

WaveBitTiming waveTiming(const BitTiming &t) { return WaveBitTiming{t.brp, t.tseg1(), t.phase2, t.sjw}; }

// The frame as the analyzer's program makes packets of it.
std::vector<std::vector<uint8_t>> capture(Op &op, const RunningAnalyzer &r, const Channel &tx,
                                          const WaveLayout &layout)
{
    ChannelAnalyzer &a = *r.analyzer;
    const bool autobaud = a.program.kind == CARDDRV_PROGRAM_AUTOBAUD;
    WaveConfig bus;
    bus.samples_per_word = analyzerSamplesPerWord(a.version);
    bus.nominal = waveTiming(tx.nominal);
    bus.data = waveTiming(tx.data);
    bus.skew_ppm = tx.analyzer.clockPpm;
    // Level runs for the autobaud histogram: the idle before the frame a whole number of bits.
    bus.sof_offset_samples = autobaud ? 0 : kSofOffsetSamples;
    WaveSignal signal = wave_render(layout, bus);
    if (a.program.limited) {
        const uint32_t spw = bus.samples_per_word;
        const size_t keep = std::max<size_t>(spw, (size_t(a.program.nbsample) + spw - 1) / spw * spw);
        if (signal.samples.size() > keep)
            signal.samples.resize(keep);
    }
    WaveConfig prog = bus;
    prog.skew_ppm = 0;
    prog.nominal = a.program.nominal;
    prog.data = a.program.data;
    prog.max_packet_bytes = CARDDRV_ANALYZER_PACKET_MAX;
    prog.timestamp_base = uint64_t(op.at.ticks(*r.card)) * kCyclesPerTick;
    prog.first_seq = uint8_t(a.seq);
    WaveAnalysis an = autobaud ? wave_levels(signal.samples, prog) : wave_analyze(signal.samples, prog);
    std::vector<std::vector<uint8_t>> out;
    out.reserve(an.packets.size());
    for (WavePacket &p : an.packets)
        out.push_back(std::move(p.bytes));
    return out;
}

} // namespace

void analyzerSetRunning(Card &card, Channel &ch, bool running)
{
    ChannelAnalyzer &a = ch.analyzer;
    if (a.running == running)
        return;
    a.running = running;
    if (running)
        busOf(ch).analyzers.push_back(RunningAnalyzer{&card, &ch, &a});
    else
        unlist(busOf(ch), &a);
}

bool analyzerQueue(ChannelAnalyzer &a, std::vector<std::vector<uint8_t>> &packets)
{
    uint64_t bytes = 0;
    for (const auto &p : packets)
        bytes += p.size();
    if (a.fifoBytes + bytes > a.fifoCapacity)
        return false;
    for (auto &p : packets)
        a.fifo.push_back(std::move(p));
    a.fifoBytes += bytes;
    return true;
}

void analyzerFrame(Op &op, Bus &bus, const Channel &tx, const WaveFrame &frame)
{
    if (tx.bus.bus == 0)
        return;
    WaveLayout layout;
    bool laidOut = false;
    for (const RunningAnalyzer &r : bus.analyzers) {
        if (!laidOut) {
            layout = wave_frame_layout(frame);
            laidOut = true;
        }
        ChannelAnalyzer &a = *r.analyzer;
        std::vector<std::vector<uint8_t>> packets = capture(op, r, tx, layout);
        if (analyzerQueue(a, packets)) {
            a.seq += uint32_t(packets.size());
            ++a.framesCaptured;
        } else {
            ++a.framesLost;
        }
    }
}

void analyzerDetach(Card &card, Channel &ch)
{
    ChannelAnalyzer &a = ch.analyzer;
    a.holder = nullptr;
    a.powered = false;
    analyzerSetRunning(card, ch, false);
    a.fifo.clear();
    a.fifoBytes = 0;
}

void analyzerDeviceGone(Device &dev)
{
    if (dev.channel < 0)
        return;
    Channel &ch = *dev.card->channels[size_t(dev.channel)];
    if (ch.analyzer.holder == &dev)
        analyzerDetach(*dev.card, ch);
}

void analyzerCardGone(Card &card)
{
    for (auto &ch : card.channels) {
        analyzerDetach(card, *ch);
        analyzerHold(ch.get(), false);
    }
}

} // namespace carddrv
