// A frame laid out on the bus: fields, dynamic stuffing, CRC, the FD stuff count with its fixed
// stuff bits, and the error and overload frames that other nodes add.
#include <cstddef>

#include "carddrv_wave.h"

namespace {

// Frame states (BSP numbering) used here.
enum : uint8_t {
    ST_IDLE = 0, ST_RECEIVE_SOF = 1, ST_BASE_ID = 3, ST_SRR_RTR = 4, ST_IDE = 5, ST_EXT_ID = 6,
    ST_RTR = 7, ST_R0 = 8, ST_R0_FDF = 9, ST_R1_FDF = 10, ST_FD_R0 = 11, ST_BRS = 12, ST_ESI = 13,
    ST_DLC = 14, ST_DATA = 15, ST_STUFF_CNT = 16, ST_CRC = 17, ST_CRC_DELIM = 18, ST_ACK = 19,
    ST_ACK_DELIM = 21, ST_EOF = 23, ST_EOF_LAST = 24, ST_IM1 = 25, ST_IM2 = 26, ST_IM3 = 27,
    ST_OVERLOAD_FLAG = 29,
};

struct Builder {
    std::vector<WaveBit> bits;
    void add(uint8_t level, uint8_t state, uint8_t index = 0, int8_t byte = -1, uint8_t phase = WAVE_PHASE_NOMINAL,
             uint8_t stuff = WAVE_NOT_STUFF)
    {
        bits.push_back(WaveBit{static_cast<uint8_t>(level & 1), state, index, byte, stuff, phase});
    }
    void field(uint32_t value, uint32_t width, uint8_t state, uint8_t phase)
    {
        for (uint32_t i = 0; i < width; ++i)
            add(static_cast<uint8_t>((value >> (width - 1 - i)) & 1), state, static_cast<uint8_t>(i), -1, phase);
    }
};

uint8_t phase_after(uint8_t phase)
{
    if (phase == WAVE_PHASE_TO_DATA)
        return WAVE_PHASE_DATA;
    if (phase == WAVE_PHASE_TO_NOMINAL)
        return WAVE_PHASE_NOMINAL;
    return phase;
}

// Inserts a complement after every five equal bits; with end_unstuffed, not after the last bit
// (the FD stuff count's fixed stuff bit takes that place).
std::vector<WaveBit> stuff_dynamic(const std::vector<WaveBit>& in, bool end_unstuffed, uint32_t* count)
{
    std::vector<WaveBit> out;
    uint8_t run_level = 2;
    uint32_t run = 0;
    *count = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const WaveBit& b = in[i];
        out.push_back(b);
        if (b.level == run_level) {
            ++run;
        } else {
            run_level = b.level;
            run = 1;
        }
        if (run == 5 && !(end_unstuffed && i + 1 == in.size())) {
            const WaveBit& next = i + 1 < in.size() ? in[i + 1] : b;
            WaveBit s{static_cast<uint8_t>(b.level ^ 1), next.state, next.index, next.byte_index,
                      WAVE_DYNAMIC_STUFF, phase_after(b.phase)};
            if (i + 1 == in.size()) {
                s.state = ST_CRC_DELIM; // classic: a stuff bit may stand before the CRC delimiter
                s.index = 0;
            }
            out.push_back(s);
            ++*count;
            run_level = s.level;
            run = 1;
        }
    }
    return out;
}

uint32_t gray3(uint32_t n)
{
    return (n ^ (n >> 1)) & 7;
}

void add_flag_and_delimiter(Builder& b, uint8_t flag_state)
{
    for (uint8_t i = 0; i < 6; ++i)
        b.add(0, flag_state, i);
    b.add(1, WAVE_STATE_RECESSIVE_WAIT, 0);
    for (uint8_t i = 0; i < 7; ++i)
        b.add(1, i == 6 ? WAVE_STATE_ERROR_DELIM_LAST : WAVE_STATE_ERROR_DELIM, i);
}

void add_intermission(Builder& b, uint32_t overloads)
{
    for (uint32_t k = 0; k < overloads; ++k) {
        // An overloaded node drives the first intermission bit; the others answer with their flags.
        b.add(0, ST_IM1, 0);
        add_flag_and_delimiter(b, ST_OVERLOAD_FLAG);
    }
    b.add(1, ST_IM1, 0);
    b.add(1, ST_IM2, 1);
    b.add(1, ST_IM3, 2);
}

} // namespace

WaveLayout wave_frame_layout(const WaveFrame& f)
{
    WaveLayout out;
    const bool fd = f.fdf;
    const bool remote = f.rtr && !fd;
    const bool switching = fd && f.brs;
    const uint8_t ctl_phase = WAVE_PHASE_NOMINAL;
    const uint8_t data_phase = switching ? WAVE_PHASE_DATA : WAVE_PHASE_NOMINAL;
    out.data_length = remote ? 0 : wave_data_length(f.dlc, fd);

    // SOF up to the end of the data field, unstuffed.
    Builder head;
    head.add(0, ST_RECEIVE_SOF);
    if (!f.ide) {
        head.field(f.id & 0x7FF, 11, ST_BASE_ID, ctl_phase);
        head.add(remote ? 1 : 0, ST_SRR_RTR);
        head.add(0, ST_IDE);
        head.add(fd ? 1 : 0, ST_R0_FDF);
    } else {
        head.field((f.id >> 18) & 0x7FF, 11, ST_BASE_ID, ctl_phase);
        head.add(1, ST_SRR_RTR);
        head.add(1, ST_IDE);
        head.field(f.id & 0x3FFFF, 18, ST_EXT_ID, ctl_phase);
        head.add(remote ? 1 : 0, ST_RTR);
        head.add(fd ? 1 : 0, ST_R1_FDF);
        if (!fd)
            head.add(0, ST_R0);
    }
    if (fd) {
        head.add(0, ST_FD_R0);
        head.add(f.brs ? 1 : 0, ST_BRS, 0, -1, switching ? WAVE_PHASE_TO_DATA : WAVE_PHASE_NOMINAL);
        head.add(f.esi ? 1 : 0, ST_ESI, 0, -1, data_phase);
    }
    head.field(f.dlc & 0xF, 4, ST_DLC, fd ? data_phase : ctl_phase);
    for (uint32_t k = 0; k < out.data_length; ++k) {
        for (uint32_t i = 0; i < 8; ++i)
            head.add(static_cast<uint8_t>((f.data[k] >> (7 - i)) & 1), ST_DATA, static_cast<uint8_t>(i),
                     static_cast<int8_t>(k), fd ? data_phase : ctl_phase);
    }

    Builder frame;
    if (!fd) {
        std::vector<uint8_t> levels;
        for (const WaveBit& b : head.bits)
            levels.push_back(b.level);
        out.crc_width = 15;
        out.crc = wave_crc(levels.data(), levels.size(), 15, 0);
        head.field(out.crc, 15, ST_CRC, ctl_phase);
        frame.bits = stuff_dynamic(head.bits, false, &out.dynamic_stuff_bits);
    } else {
        frame.bits = stuff_dynamic(head.bits, true, &out.dynamic_stuff_bits);
        const uint32_t gray = gray3(out.dynamic_stuff_bits % 8);
        const uint32_t parity = ((gray >> 2) ^ (gray >> 1) ^ gray) & 1;
        out.stuff_count = (gray << 1) | parity;
        out.crc_width = out.data_length > 16 ? 21 : 17;
        // The FD CRC covers the dynamic stuff bits and the stuff count, not the fixed stuff bits.
        std::vector<uint8_t> levels;
        for (const WaveBit& b : frame.bits)
            levels.push_back(b.level);
        for (int i = 3; i >= 0; --i)
            levels.push_back(static_cast<uint8_t>((out.stuff_count >> i) & 1));
        out.crc = wave_crc(levels.data(), levels.size(), out.crc_width, 1u << (out.crc_width - 1));

        Builder fixed;
        fixed.field(out.stuff_count, 4, ST_STUFF_CNT, data_phase);
        fixed.field(out.crc, out.crc_width, ST_CRC, data_phase);
        // A fixed stuff bit, the complement of the bit before, ahead of the stuff count and after
        // every fourth bit of stuff count and CRC.
        for (size_t i = 0; i < fixed.bits.size(); ++i) {
            if (i % 4 == 0) {
                const WaveBit& next = fixed.bits[i];
                frame.bits.push_back(WaveBit{static_cast<uint8_t>(frame.bits.back().level ^ 1), next.state,
                                             next.index, -1, WAVE_FIXED_STUFF, data_phase});
            }
            frame.bits.push_back(fixed.bits[i]);
        }
    }
    frame.add(1, ST_CRC_DELIM, 0, -1, switching ? WAVE_PHASE_TO_NOMINAL : WAVE_PHASE_NOMINAL);
    frame.add(f.no_ack ? 1 : 0, ST_ACK);
    const size_t ack_delim = frame.bits.size();
    frame.add(1, ST_ACK_DELIM);
    for (uint8_t i = 0; i < 7; ++i)
        frame.add(1, i == 6 ? ST_EOF_LAST : ST_EOF, i);

    int32_t flag_at = f.error_flag_at;
    if (f.no_ack)
        flag_at = static_cast<int32_t>(ack_delim); // the transmitter's ACK error flag
    if (flag_at >= 1 && static_cast<size_t>(flag_at) < frame.bits.size()) {
        // The bus is dominant from the flag on until the receivers, which detect the error
        // some bits later, have sent their own flags.
        const size_t n = static_cast<size_t>(flag_at);
        WaveReceiver rx;
        wave_rx_start(rx);
        size_t detected = 0;
        for (size_t k = 0;; ++k) {
            const uint8_t level = k < n ? frame.bits[k].level : 0;
            const WaveRxStep step = wave_rx_bit(rx, level);
            if (step.error) {
                detected = k;
                break;
            }
            if (k > n + 16) { // cannot happen: six dominant bits always break a rule
                detected = k;
                break;
            }
        }
        Builder err;
        err.bits.assign(frame.bits.begin(), frame.bits.begin() + static_cast<std::ptrdiff_t>(n));
        for (size_t k = n; k <= detected; ++k) {
            uint8_t phase = WAVE_PHASE_NOMINAL;
            if (k < frame.bits.size())
                phase = phase_after(frame.bits[k].phase);
            err.add(0, WAVE_STATE_UNKNOWN, 0, -1, phase == WAVE_PHASE_DATA ? WAVE_PHASE_DATA : WAVE_PHASE_NOMINAL);
        }
        if (detected < n) { // the receivers saw the error before the flag began
            err.bits.resize(detected + 1);
        }
        add_flag_and_delimiter(err, WAVE_STATE_ACTIVE_ERROR_FLAG);
        frame.bits = err.bits;
        out.error_detected_at = static_cast<int32_t>(detected);
    }
    add_intermission(frame, f.overload_frames);
    out.bits = frame.bits;
    return out;
}

std::string wave_bit_string(const WaveLayout& layout)
{
    std::string s;
    s.reserve(layout.bits.size());
    for (const WaveBit& b : layout.bits)
        s.push_back(b.level ? '1' : '0');
    return s;
}
