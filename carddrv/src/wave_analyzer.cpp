// The simulated analyzer: bit timing over the samples, the bit-stream logic's frame states and
// events, and the packing of its words into sample packets (see carddrv_wave.h for the model).
#include <algorithm>
#include <cstring>

#include "carddrv_wave.h"

namespace {

enum : uint8_t { ST_IDLE = 0, ST_RECEIVE_SOF = 1, ST_IM3 = 27 };
enum : uint16_t {
    EV_START = 0x1, EV_TRIGGER = 0x2, EV_END = 0x4, EV_LAST = 0x8, EV_FULL = 0x10, EV_RXSP = 0x20,
    EV_TXSP = 0x40, EV_HSYNC = 0x80, EV_SYNC = 0x100, EV_SOF = 0x200, EV_ERROR = 0x400, EV_STUFF = 0x1000,
};
enum : uint8_t {
    BTL_SYNC = 0, BTL_SYNC_NO_ADJUST = 1, BTL_SEG1_FULL_RANGE = 2, BTL_SEG1_NO_ADJUST = 4, BTL_SEG1_LATE = 5,
    BTL_SEG1_LATE_RESYNC = 6, BTL_SEG2_INIT = 7, BTL_SEG2_EARLY = 8, BTL_SEG2 = 10,
};
constexpr uint32_t NEVER = 0xFFFFFFFFu;

// The first cycle from `from` (before `stop`) that holds a sample of the other level than
// `level`, or `stop`: where a run of constant cycles ends. Samples are 0 or 1.
uint32_t first_other(const std::vector<uint8_t>& samples, uint32_t spw, uint32_t from, uint32_t stop, uint8_t level)
{
    if (from >= stop)
        return stop;
    const uint8_t* begin = samples.data() + size_t(from) * spw;
    const void* hit = std::memchr(begin, level ^ 1, size_t(stop - from) * spw);
    if (!hit)
        return stop;
    return from + static_cast<uint32_t>((static_cast<const uint8_t*>(hit) - begin) / spw);
}

// Words the analyzer writes after one cycle's samples, and its state once they are written.
// The words are a slice of one pool, so that a frame costs no allocation per group.
struct Group {
    uint32_t cycle;
    uint32_t first, count; // in the pool
    uint8_t state, index, btl;
};

struct Analyzer {
    const WaveConfig& cfg;
    uint32_t spw;
    std::vector<Group> groups;
    std::vector<uint16_t> pool;
    WaveAnalysis& out;

    // bit timing
    bool data_timing = false; // timing of the bit in progress (SEG1) and of the next bits
    uint32_t bit_start = 0, sync_end = 0, sp = 0, bit_end = NEVER;
    bool resync_allowed = true;
    bool early = false;     // this bit began through an early edge: no further adjustment
    bool shortened = false; // SEG2 cut by SJW: the next bit begins without adjustment
    uint8_t btl = BTL_SYNC;
    // frame state label of the bit in progress
    uint8_t label = ST_IDLE, label_index = 0;
    bool triggered = false;

    Analyzer(const WaveConfig& c, WaveAnalysis& o) : cfg(c), spw(c.samples_per_word == 10 ? 10 : 8), out(o) {}

    const WaveBitTiming& timing() const { return data_timing ? cfg.data : cfg.nominal; }

    void begin_bit(uint32_t c, std::vector<uint16_t>& ev, uint8_t btl_word)
    {
        bit_start = c;
        sync_end = c + timing().brp;
        sp = sync_end + timing().tseg1 * timing().brp;
        bit_end = NEVER;
        ev.push_back(wave_btl_word(btl_word));
        btl = btl_word;
    }

    void run(const std::vector<uint8_t>& samples)
    {
        const uint32_t cycles = static_cast<uint32_t>(samples.size() / spw);
        uint8_t prev_level = 1;
        for (uint32_t c = 0; c < cycles; ++c) {
            const uint8_t level = samples[c * spw + spw - 1];
            const bool fall = prev_level == 1 && level == 0;
            // Most cycles hold no edge and no bit-timing step: nothing to write for them.
            if (c != 0 && !fall && c != bit_end && c != sync_end && c != sp) {
                prev_level = level;
                // Nor do the cycles up to the next bit-timing step or the next sample of the other
                // level: go there at once.
                uint32_t stop = cycles;
                for (const uint32_t e : {bit_end, sync_end, sp}) {
                    if (e > c && e < stop)
                        stop = e;
                }
                c = first_other(samples, spw, c + 1, stop, level) - 1;
                continue;
            }
            std::vector<uint16_t>& ev = pool;
            const size_t mark = pool.size();

            if (c == 0) { // the analyzer starts on an idle bus
                ev.push_back(wave_bsp_word(ST_IDLE, 0));
                label = ST_IDLE;
                begin_bit(c, ev, BTL_SYNC);
            }
            // Hard synchronisation: SOF, on an idle bus or in the third intermission bit, where a
            // node with a frame to send starts it (ISO 11898-1), as on a busy bus they all do.
            if ((!out.rx.active || out.rx.state == ST_IM3) && fall) {
                uint32_t first = c * spw;
                while (samples[first] != 0)
                    ++first;
                out.sof_sample = first;
                ev.push_back(wave_event_word(EV_SOF | EV_HSYNC | (triggered ? 0 : EV_TRIGGER)));
                triggered = true;
                ev.push_back(wave_bsp_word(ST_RECEIVE_SOF, 0));
                label = ST_RECEIVE_SOF;
                label_index = 0;
                wave_rx_start(out.rx);
                data_timing = false;
                early = false;
                shortened = false;
                begin_bit(c, ev, BTL_SYNC);
                resync_allowed = false;
            } else {
                if (c == bit_end) {
                    begin_bit(c, ev, shortened ? BTL_SYNC_NO_ADJUST : BTL_SYNC);
                    early = shortened;
                    shortened = false;
                }
                if (c == sync_end) {
                    const uint8_t b = early ? BTL_SEG1_NO_ADJUST : BTL_SEG1_FULL_RANGE;
                    ev.push_back(wave_btl_word(b));
                    btl = b;
                }
                if (fall && resync_allowed && c < sp) {
                    ev.push_back(wave_event_word(EV_SYNC));
                    if (c >= sync_end) { // late edge: lengthen SEG1
                        const uint32_t e = c - sync_end + 1;
                        const uint32_t sjw = timing().sjw * timing().brp;
                        if (e <= sjw) {
                            sp += e;
                            ev.push_back(wave_btl_word(BTL_SEG1_NO_ADJUST));
                            btl = BTL_SEG1_NO_ADJUST;
                        } else {
                            sp += sjw;
                            ev.push_back(wave_btl_word(BTL_SEG1_LATE));
                            ev.push_back(wave_btl_word(BTL_SEG1_LATE_RESYNC));
                            btl = BTL_SEG1_LATE_RESYNC;
                        }
                    }
                    resync_allowed = false;
                }
            }
            if (c == sp)
                sample_point(c, level, ev);
            if (fall && resync_allowed && c > sp && bit_end != NEVER && c < bit_end) {
                // Early edge in SEG2: it belongs to the next bit.
                const uint32_t e = bit_end - c;
                const uint32_t sjw = timing().sjw * timing().brp;
                ev.push_back(wave_btl_word(BTL_SEG2_EARLY));
                btl = BTL_SEG2_EARLY;
                if (e <= sjw) {
                    begin_bit(c, ev, BTL_SYNC_NO_ADJUST);
                    ev.push_back(wave_event_word(EV_SYNC));
                    early = true;
                } else {
                    bit_end -= sjw;
                    shortened = true;
                }
                resync_allowed = false;
            }
            prev_level = level;
            if (pool.size() > mark)
                groups.push_back(Group{c, static_cast<uint32_t>(mark), static_cast<uint32_t>(pool.size() - mark), label,
                                       label_index, btl});
        }
    }

    void sample_point(uint32_t c, uint8_t value, std::vector<uint16_t>& ev)
    {
        WaveRxStep step;
        if (out.rx.active) {
            step = wave_rx_bit(out.rx, value);
        } else {
            step.emit_state = true;
            step.next_state = ST_IDLE;
            step.next_phase = WAVE_PHASE_NOMINAL;
        }
        uint16_t flags = EV_RXSP;
        if (label != ST_RECEIVE_SOF)
            flags |= EV_TXSP;
        if (step.stuff)
            flags |= EV_STUFF;
        if (step.error)
            flags |= EV_ERROR;
        ev.push_back(wave_event_word(flags));
        out.sample_points.push_back(
            WaveSamplePoint{(c + 1) * spw - 1, value, step.stuff, step.error, label, label_index});
        if (step.emit_state) {
            ev.push_back(wave_bsp_word(step.next_state, step.next_index));
            label = step.next_state;
            label_index = step.next_index;
        }
        data_timing = step.next_phase == WAVE_PHASE_DATA;
        bit_end = c + timing().tseg2 * timing().brp;
        ev.push_back(wave_btl_word(BTL_SEG2_INIT));
        ev.push_back(wave_btl_word(BTL_SEG2));
        btl = BTL_SEG2;
        resync_allowed = value == 1;
        early = false;
    }
};

struct Packer {
    const WaveConfig& cfg;
    const std::vector<uint8_t>& samples;
    const std::vector<Group>& groups;
    const std::vector<uint16_t>& pool;
    WaveAnalysis& out;
    uint32_t spw;
    uint32_t type;
    uint32_t budget; // payload words of one packet, whole units

    uint32_t explicit_bits(uint32_t c) const
    {
        const uint8_t* s = &samples[c * spw];
        if (spw == 10)
            return wave_encode10(s, nullptr);
        uint32_t v = 0;
        for (uint32_t i = 0; i < 8; ++i)
            v = (v << 1) | s[i];
        return v;
    }

    bool constant(uint32_t c, uint8_t level) const
    {
        // Samples are 0 or 1: eight of them compare as one word.
        const uint8_t* s = &samples[c * spw];
        uint64_t eight;
        std::memcpy(&eight, s, sizeof eight);
        if (eight != (level ? 0x0101010101010101ull : 0))
            return false;
        return spw == 8 || (s[8] == level && s[9] == level);
    }

    void run(uint32_t cycles)
    {
        const uint32_t type_words = (type == 3) ? 2 : (type == 4 || type == 6) ? 3 : 0;
        const uint32_t header_bytes = 4 + 4 * (21 + type_words);
        const uint32_t max_bytes = std::max<uint32_t>(cfg.max_packet_bytes, header_bytes + 64);
        budget = (max_bytes - header_bytes) / 2 / 4 * 4;

        size_t g = 0;
        uint32_t c = 0;
        uint8_t state = ST_IDLE, index = 0, btl = BTL_SYNC; // as of the last cycle packed
        uint32_t seq = cfg.first_seq;
        while (c < cycles) {
            const uint32_t c0 = c;
            std::vector<uint16_t> words;
            uint8_t level = c0 == 0 ? 1 : samples[c0 * spw - 1];
            words.push_back(wave_samples_word(0, level ? 0xFF : 0x00));
            uint32_t pending = 0; // constant cycles not yet written
            bool full = false;
            for (; c < cycles; ++c) {
                const bool has = g < groups.size() && groups[g].cycle == c;
                const bool first = c == c0;
                const size_t need = 1 + (has ? groups[g].count : 0) + (first ? 4 : 0);
                if (!first && words.size() + need + 2 > budget) {
                    full = true;
                    break;
                }
                if (!first && !has && constant(c, level)) {
                    if (pending == 127) {
                        words.push_back(wave_samples_word(127, explicit_bits(c)));
                        pending = 0;
                    } else {
                        ++pending;
                        // The constant cycles before the next group count alike, up to a full repeat.
                        const uint32_t stop = g < groups.size() ? groups[g].cycle : cycles;
                        const uint32_t n = std::min(first_other(samples, spw, c + 1, stop, level) - (c + 1), 127 - pending);
                        pending += n;
                        c += n;
                    }
                    continue;
                }
                words.push_back(wave_samples_word(pending, explicit_bits(c)));
                pending = 0;
                level = samples[c * spw + spw - 1];
                if (first) {
                    words.push_back(wave_event_word(EV_START));
                    if (c0 > 0) { // the bit in progress, so that this packet decodes on its own
                        words.push_back(wave_bsp_word(state, index));
                        words.push_back(wave_btl_word(btl));
                    }
                }
                if (has) {
                    const auto from = pool.begin() + groups[g].first;
                    words.insert(words.end(), from, from + groups[g].count);
                    state = groups[g].state;
                    index = groups[g].index;
                    btl = groups[g].btl;
                    ++g;
                }
            }
            if (pending > 0)
                words.push_back(wave_samples_word(pending - 1, explicit_bits(c - 1)));
            words.push_back(wave_event_word((full ? EV_FULL : EV_END) | EV_LAST));

            WavePacketHeader h;
            h.packet_type = type;
            h.seq = seq++ & 0xFF;
            const bool last = !full;
            if (last) {
                const WaveReceiver& rx = out.rx;
                h.done = rx.done || rx.error;
                h.error = rx.error;
                if (rx.done || rx.error) {
                    h.id = rx.id;
                    h.ide = rx.ide;
                    h.rtr = rx.rtr;
                    h.fdf = rx.fdf;
                    h.brs = rx.brs;
                    h.esi = rx.esi;
                    h.dlc = rx.dlc;
                    std::memcpy(h.data, rx.data, sizeof h.data);
                    h.nwords = (rx.data_length + 3) / 4;
                }
            }
            h.timestamp = cfg.timestamp_base + c0;
            h.type_words[0] = wave_bit_cycles(cfg.nominal);
            h.type_words[1] = wave_bit_cycles(cfg.data);
            h.type_words[2] = static_cast<uint32_t>((words.size() + 3) / 4);
            out.words.insert(out.words.end(), words.begin(), words.end());
            out.packets.push_back(WavePacket{wave_packet_build(h, words), c0 * spw, (c - c0) * spw});
        }
    }
};

} // namespace

WaveAnalysis wave_analyze(const std::vector<uint8_t>& samples, const WaveConfig& config)
{
    WaveAnalysis out;
    Analyzer a(config, out);
    a.run(samples);
    const uint32_t spw = a.spw;
    uint32_t type = config.packet_type;
    if (type != 3 && type != 4)
        type = spw == 10 ? 6 : 1;
    if (spw == 10)
        type = 6; // only type 6 carries ten samples per word
    Packer p{config, samples, a.groups, a.pool, out, spw, type, 0};
    p.run(static_cast<uint32_t>(samples.size() / spw));
    return out;
}

WaveAnalysis wave_levels(const std::vector<uint8_t>& samples, const WaveConfig& config)
{
    WaveAnalysis out;
    const std::vector<Group> none;
    const std::vector<uint16_t> no_words;
    const uint32_t spw = config.samples_per_word == 10 ? 10 : 8;
    Packer p{config, samples, none, no_words, out, spw, spw == 10 ? 6u : 1u, 0};
    p.run(static_cast<uint32_t>(samples.size() / spw));
    return out;
}

WaveCapture wave_capture(const WaveFrame& frame, const WaveConfig& config)
{
    WaveCapture c;
    c.layout = wave_frame_layout(frame);
    c.signal = wave_render(c.layout, config);
    c.analysis = wave_analyze(c.signal.samples, config);
    return c;
}
