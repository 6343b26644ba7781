// How the analyzer's bit-stream logic reads sampled bits: destuffing, frame states, the frame's
// fields, CRC and stuff-count checks, error and overload frames. It only listens, so it never
// flags a missing acknowledge.
#include "carddrv_wave.h"

namespace {

// The order matters as well as the numbers: wave_rx_bit feeds the CRC in the states up to ST_DATA
// except ST_IDLE, so renumbering would change what the CRC covers.
enum : uint8_t {
    ST_IDLE = 0, ST_RECEIVE_SOF = 1, ST_BASE_ID = 3, ST_SRR_RTR = 4, ST_IDE = 5, ST_EXT_ID = 6,
    ST_RTR = 7, ST_R0 = 8, ST_R0_FDF = 9, ST_R1_FDF = 10, ST_FD_R0 = 11, ST_BRS = 12, ST_ESI = 13,
    ST_DLC = 14, ST_DATA = 15, ST_STUFF_CNT = 16, ST_CRC = 17, ST_CRC_DELIM = 18, ST_ACK = 19,
    ST_ACK_DELIM = 21, ST_EOF = 23, ST_EOF_LAST = 24, ST_IM1 = 25, ST_IM2 = 26, ST_IM3 = 27,
    ST_OVERLOAD_FLAG = 29,
};

// Depends on fdf and data_length, so it holds only once the DLC is complete. An FD frame of 16
// bytes uses 17 bits, one of 20 bytes 21.
uint32_t crc_width(const WaveReceiver& rx)
{
    return rx.fdf ? (rx.data_length > 16 ? 21 : 17) : 15;
}

void next(WaveRxStep& step, WaveReceiver& rx, uint8_t state, uint8_t index)
{
    // Receiver and step change together, so the reported state is the one the next bit is read in.
    // Stuff bits return without coming here, which leaves the state as it was.
    rx.state = state;
    rx.index = index;
    step.emit_state = true;
    step.next_state = state;
    step.next_index = index;
}

void enter_error(WaveRxStep& step, WaveReceiver& rx)
{
    step.error = true;
    rx.error = true;
    // An error flag is a run of equal bits and would itself break the stuffing rules, so both
    // kinds of stuffing stop here. The receiver stays active to follow the flag and its delimiter.
    rx.dynamic = rx.fixed = rx.fixed_due = false;
    rx.data_phase = false;
    step.next_phase = WAVE_PHASE_NOMINAL;
    next(step, rx, WAVE_STATE_ACTIVE_ERROR_FLAG, 0);
}

// After the DLC or the last data byte: classic frames go on with the stuffed CRC, FD frames with
// the stuff count under fixed stuffing.
void after_data(WaveRxStep& step, WaveReceiver& rx)
{
    if (rx.fdf) {
        rx.dynamic = false;
        rx.fixed = true;
        // The first fixed stuff bit comes before the stuff count. If the data ends in a run of
        // five, this bit takes the place of the dynamic one.
        rx.fixed_due = true;
        rx.fixed_count = 0;
        next(step, rx, ST_STUFF_CNT, 0);
    } else {
        next(step, rx, ST_CRC, 0);
    }
}

uint32_t gray_decode(uint32_t g)
{
    // Each binary bit is the Gray bit XOR the binary bit above it: 101 gives 4, then 6, then 6
    // again.
    uint32_t n = g & 4;
    n |= (g ^ (n >> 1)) & 2;
    n |= (g ^ (n >> 1)) & 1;
    return n;
}

void check_crc(WaveReceiver& rx)
{
    const uint32_t width = crc_width(rx);
    uint32_t crc;
    if (rx.fdf) {
        // The stuff count belongs to the FD CRC but is not in crc_bits, so it is appended to a
        // copy, high bit first.
        std::vector<uint8_t> bits = rx.crc_bits;
        for (int i = 3; i >= 0; --i)
            bits.push_back(static_cast<uint8_t>((rx.stuff_count_rx >> i) & 1));
        crc = wave_crc(bits.data(), bits.size(), width, 1u << (width - 1));
        // The upper three bits are the Gray-coded count modulo 8, the lowest makes the parity
        // even. Six dynamic stuff bits arrive as 1010, and so do fourteen.
        const uint32_t gray = (rx.stuff_count_rx >> 1) & 7;
        const uint32_t parity = ((gray >> 2) ^ (gray >> 1) ^ gray) & 1;
        if (parity != (rx.stuff_count_rx & 1) || gray_decode(gray) != rx.dyn_stuff % 8)
            rx.crc_bad = true;
    } else {
        crc = wave_crc(rx.crc_bits.data(), rx.crc_bits.size(), width, 0);
    }
    if (crc != rx.crc_rx)
        rx.crc_bad = true;
}

} // namespace

void wave_rx_start(WaveReceiver& rx)
{
    // Clears every field of the previous frame, so a caller must have read them by now. The next
    // bit passed to wave_rx_bit is the start of frame itself.
    rx = WaveReceiver{};
    rx.active = true;
    rx.state = ST_RECEIVE_SOF;
    rx.dynamic = true;
    rx.run_level = 2; // no run yet
}

WaveRxStep wave_rx_bit(WaveReceiver& rx, uint8_t v)
{
    WaveRxStep step;
    v &= 1;
    // The phase holds unless the bit handled below switches it.
    step.next_phase = rx.data_phase ? WAVE_PHASE_DATA : WAVE_PHASE_NOMINAL;
    if (!rx.active) {
        next(step, rx, ST_IDLE, 0);
        return step;
    }

    // Stuff bits first: they carry no field and keep the label of the bit that follows.
    // A bit that breaks a stuffing rule is an error, not a stuff bit.
    if (rx.fixed && rx.fixed_due) {
        // A fixed stuff bit must be the inverse of the bit before it, whatever the run length.
        rx.fixed_due = false;
        if (v == rx.prev_bit) {
            enter_error(step, rx);
            return step;
        }
        step.stuff = true;
        rx.prev_bit = v;
        return step;
    }
    // After 00000 a 1 is dropped as a stuff bit and a sixth 0 is an error. The stuff bit opens the
    // next run, so four more ones after it call for another.
    if (rx.dynamic && rx.run_count == 5) {
        if (v == rx.run_level) {
            enter_error(step, rx);
            return step;
        }
        step.stuff = true;
        rx.run_level = v;
        rx.run_count = 1;
        ++rx.dyn_stuff;
        rx.prev_bit = v;
        if (rx.state <= ST_DATA)
            rx.crc_bits.push_back(v); // FD CRCs cover the dynamic stuff bits
        return step;
    }

    const uint8_t state = rx.state;
    const uint8_t index = rx.index;
    // Dynamic stuffing lasts until here, not just to the last CRC bit: if that bit completes a run
    // of five, the check above still has to take the stuff bit that follows.
    if (state == ST_CRC_DELIM)
        rx.dynamic = false;
    if (rx.dynamic) {
        if (v == rx.run_level) {
            ++rx.run_count;
        } else {
            rx.run_level = v;
            rx.run_count = 1;
        }
    }
    rx.prev_bit = v;
    if (state <= ST_DATA && state != ST_IDLE) {
        rx.crc_bits.push_back(v);
        rx.plain_bits.push_back(v);
    }
    if (rx.fixed) {
        // after_data turns fixed on later in the same call, so the last data bit is not counted.
        // With a 17-bit CRC the total is 21 and stuff bits fall due after 4, 8, 12, 16 and 20
        // bits, besides the one before the count.
        ++rx.fixed_count;
        const uint32_t total = 4 + crc_width(rx);
        if (rx.fixed_count % 4 == 0 && rx.fixed_count < total)
            rx.fixed_due = true;
    }

    switch (state) {
    case ST_RECEIVE_SOF:
        if (v) { // the edge was a spike: back to idle
            rx.active = false;
            next(step, rx, ST_IDLE, 0);
        } else {
            next(step, rx, ST_BASE_ID, 0);
        }
        break;
    case ST_BASE_ID:
        rx.field_bits = (rx.field_bits << 1) | v;
        if (index < 10) {
            next(step, rx, ST_BASE_ID, static_cast<uint8_t>(index + 1));
        } else {
            rx.id = rx.field_bits & 0x7FF;
            rx.field_bits = 0;
            next(step, rx, ST_SRR_RTR, 0);
        }
        break;
    case ST_SRR_RTR:
        // Taken as RTR for now; if IDE then shows an extended frame, the bit was SRR and the value
        // is cleared until ST_RTR.
        rx.rtr = v != 0;
        next(step, rx, ST_IDE, 0);
        break;
    case ST_IDE:
        rx.ide = v != 0;
        if (rx.ide) {
            rx.rtr = false;
            next(step, rx, ST_EXT_ID, 0);
        } else {
            next(step, rx, ST_R0_FDF, 0);
        }
        break;
    case ST_EXT_ID:
        rx.field_bits = (rx.field_bits << 1) | v;
        if (index < 17) {
            next(step, rx, ST_EXT_ID, static_cast<uint8_t>(index + 1));
        } else {
            // The base identifier forms the upper 11 of 29 bits: base 0x400 with extension 1 gives
            // 0x10000001.
            rx.id = (rx.id << 18) | (rx.field_bits & 0x3FFFF);
            rx.field_bits = 0;
            next(step, rx, ST_RTR, 0);
        }
        break;
    case ST_RTR:
        rx.rtr = v != 0;
        next(step, rx, ST_R1_FDF, 0);
        break;
    case ST_R0_FDF:
    case ST_R1_FDF:
        rx.fdf = v != 0;
        if (rx.fdf) {
            rx.rtr = false; // the bit was RRS
            next(step, rx, ST_FD_R0, 0);
        } else if (state == ST_R0_FDF) {
            // In a standard frame this bit is already r0, so the DLC follows; an extended frame
            // still has r0 to come.
            next(step, rx, ST_DLC, 0);
        } else {
            next(step, rx, ST_R0, 0);
        }
        break;
    case ST_R0:
        next(step, rx, ST_DLC, 0);
        break;
    case ST_FD_R0:
        next(step, rx, ST_BRS, 0);
        break;
    case ST_BRS:
        rx.brs = v != 0;
        if (rx.brs) {
            rx.data_phase = true;
            // next_phase was set before this bit was known, so it has to be replaced here.
            step.next_phase = WAVE_PHASE_DATA;
        }
        next(step, rx, ST_ESI, 0);
        break;
    case ST_ESI:
        rx.esi = v != 0;
        next(step, rx, ST_DLC, 0);
        break;
    case ST_DLC:
        rx.dlc = static_cast<uint8_t>((rx.dlc << 1) | v);
        if (index < 3) {
            next(step, rx, ST_DLC, static_cast<uint8_t>(index + 1));
        } else {
            rx.dlc &= 0xF;
            // A classic remote frame keeps its DLC but has no data field, so it goes straight to
            // the CRC.
            rx.data_length = (rx.rtr && !rx.fdf) ? 0 : wave_data_length(rx.dlc, rx.fdf);
            if (rx.data_length > 0)
                next(step, rx, ST_DATA, 0);
            else
                after_data(step, rx);
        }
        break;
    case ST_DATA:
        rx.data[rx.byte] = static_cast<uint8_t>((rx.data[rx.byte] << 1) | v);
        if (index < 7) {
            next(step, rx, ST_DATA, static_cast<uint8_t>(index + 1));
        } else if (++rx.byte < rx.data_length) {
            next(step, rx, ST_DATA, 0);
        } else {
            after_data(step, rx);
        }
        break;
    case ST_STUFF_CNT:
        rx.stuff_count_rx = (rx.stuff_count_rx << 1) | v;
        if (index < 3)
            next(step, rx, ST_STUFF_CNT, static_cast<uint8_t>(index + 1));
        else
            next(step, rx, ST_CRC, 0);
        break;
    case ST_CRC:
        rx.crc_rx = (rx.crc_rx << 1) | v;
        if (index + 1u < crc_width(rx)) {
            next(step, rx, ST_CRC, static_cast<uint8_t>(index + 1));
        } else {
            if (!rx.fdf)
                rx.crc_bits = rx.plain_bits; // classic CRCs cover the unstuffed bits
            // The result is only remembered in crc_bad; the frame runs on to the ACK delimiter
            // before it counts.
            check_crc(rx);
            rx.fixed = rx.fixed_due = false;
            next(step, rx, ST_CRC_DELIM, 0);
        }
        break;
    case ST_CRC_DELIM:
        if (rx.data_phase) {
            rx.data_phase = false;
            step.next_phase = WAVE_PHASE_NOMINAL;
        }
        if (!v) {
            enter_error(step, rx);
            break;
        }
        next(step, rx, ST_ACK, 0);
        break;
    case ST_ACK:
        next(step, rx, ST_ACK_DELIM, 0);
        break;
    case ST_ACK_DELIM:
        if (!v || rx.crc_bad) { // a CRC error is flagged after the ACK delimiter
            enter_error(step, rx);
            break;
        }
        next(step, rx, ST_EOF, 0);
        break;
    case ST_EOF:
        if (!v) {
            enter_error(step, rx);
            break;
        }
        // Indexes 0 to 5 are checked here and the seventh bit belongs to ST_EOF_LAST, where its
        // level is not looked at.
        next(step, rx, index < 5 ? ST_EOF : ST_EOF_LAST, static_cast<uint8_t>(index + 1));
        break;
    case ST_EOF_LAST:
        rx.done = !rx.error;
        step.frame_done = true;
        next(step, rx, ST_IM1, 0);
        break;
    case ST_IM1:
    case ST_IM2:
        if (!v) {
            next(step, rx, ST_OVERLOAD_FLAG, 0);
            break;
        }
        next(step, rx, state == ST_IM1 ? ST_IM2 : ST_IM3, static_cast<uint8_t>(index + 1));
        break;
    case ST_IM3:
        if (!v) { // ISO 11898-1: a dominant third intermission bit is the start of a frame
            wave_rx_start(rx);
            // The bit is read again as the start of the new frame. The fresh state is
            // ST_RECEIVE_SOF, so this goes only one call deep.
            return wave_rx_bit(rx, 0);
        }
        rx.active = false;
        next(step, rx, ST_IDLE, 0);
        break;
    case ST_OVERLOAD_FLAG:
    case WAVE_STATE_ACTIVE_ERROR_FLAG:
        // Six flag bits, indexes 0 to 5, whose levels are not checked. Overload and error flags
        // share the path from here on.
        if (index < 5)
            next(step, rx, state, static_cast<uint8_t>(index + 1));
        else
            next(step, rx, WAVE_STATE_RECESSIVE_WAIT, 0);
        break;
    case WAVE_STATE_RECESSIVE_WAIT:
        if (v)
            next(step, rx, WAVE_STATE_ERROR_DELIM, 0);
        else
            next(step, rx, WAVE_STATE_RECESSIVE_WAIT, static_cast<uint8_t>(index < 31 ? index + 1 : 31));
        break;
    case WAVE_STATE_ERROR_DELIM:
        // The recessive bit that ended the wait, six bits here and the last one make a delimiter
        // of eight.
        next(step, rx, index < 5 ? WAVE_STATE_ERROR_DELIM : WAVE_STATE_ERROR_DELIM_LAST,
             static_cast<uint8_t>(index + 1));
        break;
    case WAVE_STATE_ERROR_DELIM_LAST:
        next(step, rx, ST_IM1, 0);
        break;
    default:
        next(step, rx, ST_IDLE, 0);
        rx.active = false;
        break;
    }
    return step;
}
