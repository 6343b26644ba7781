#include "digital_samples.h"

#include <stdio.h>
#include <string.h>

#include "analyzer_log.h"
#include "buffer.h"
#include "trace_line.h"

namespace {

enum LabelAction : uint8_t { ACT_NONE, ACT_RECEIVE_SOF, ACT_FDF, ACT_DATA, ACT_CRC_DELIM, ACT_UNKNOWN };

struct BspLabel {
    uint8_t field;
    uint8_t single; // index becomes -1
    uint8_t action;
};

constexpr BspLabel label(uint8_t field, uint8_t single, uint8_t action = ACT_NONE)
{
    return BspLabel{field, single, action};
}

constexpr BspLabel make_label(unsigned state)
{
    switch (state) {
    case S_BUS_IDLE: return label(CAN_FIELD_IDLE, 0);
    case S_RECEIVE_SOF: return label(CAN_FIELD_SOF, 1, ACT_RECEIVE_SOF);
    case S_SOF: return label(CAN_FIELD_SOF, 1);
    case S_BASE_ID: return label(CAN_FIELD_BASE_ID, 0);
    case S_SRR_RTR: return label(CAN_FIELD_SRR, 1);
    case S_IDE: return label(CAN_FIELD_IDE, 1);
    case S_EXT_ID: return label(CAN_FIELD_EXTENDED_ID, 0);
    case S_RTR: return label(CAN_FIELD_RTR, 1);
    case S_R0: return label(CAN_FIELD_R0, 1);
    case S_R0_FDF: return label(CAN_FIELD_FDF, 1, ACT_FDF);
    case S_R1_FDF: return label(CAN_FIELD_FDF, 1, ACT_FDF);
    case S_FD_R0: return label(CAN_FIELD_R0, 1);
    case S_BRS: return label(CAN_FIELD_BRS, 1);
    case S_ESI: return label(CAN_FIELD_ESI, 1);
    case S_DLC: return label(CAN_FIELD_DLC, 0);
    case S_DATA: return label(CAN_FIELD_DATA, 0, ACT_DATA);
    case S_STUFF_CNT: return label(CAN_FIELD_STUFF_CNT, 0);
    case S_CRC_SEQ: return label(CAN_FIELD_CRC, 0);
    case S_CRC_DELIM: return label(CAN_FIELD_CRC_DELIM, 1, ACT_CRC_DELIM);
    case S_ACK_SLOT: return label(CAN_FIELD_ACK, 1);
    case S_ACK_SLOT_EXTRA: return label(CAN_FIELD_ACK_EXTRA, 1);
    case S_ACK_DELIM: return label(CAN_FIELD_ACK_DELIM, 1);
    case S_ACK_DELIM_EXTRA: return label(CAN_FIELD_ACK_DELIM_EXTRA, 1);
    case S_EOF:
    case S_EOF_LAST: return label(CAN_FIELD_EOF, 0);
    case S_IFS_IM_BIT1:
    case S_IFS_IM_BIT2:
    case S_IFS_IM_BIT3: return label(CAN_FIELD_IM, 0);
    case S_TX_IFS_SUSP: return label(CAN_FIELD_SUSP, 0);
    case S_OVERLOAD_FLAG: return label(CAN_FIELD_OVERLOAD_FLAG, 0);
    case 32: return label(CAN_FIELD_ACTIVE_ERROR_FLAG, 0);
    case 33:
    case 34: return label(CAN_FIELD_PASSIVE_ERROR_FLAG, 0);
    case 35:
    case 36: return label(CAN_FIELD_RECESSIVE_WAIT, 0);
    case 37:
    case 38: return label(CAN_FIELD_ERROR_DELIM, 0);
    default: return label(CAN_FIELD_UNKNOWN, 0, ACT_UNKNOWN);
    }
}

struct LabelTable {
    BspLabel entry[64];
};

constexpr LabelTable make_label_table()
{
    LabelTable t{};
    for (unsigned s = 0; s < 64; ++s)
        t.entry[s] = make_label(s);
    return t;
}

constexpr LabelTable bsp_labels = make_label_table();

// 10-sample expansion of the eight bits s: groups of 1, 3, 2, 3 and 1 samples from the top of s.
constexpr uint32_t expand10(uint32_t s)
{
    uint32_t v = (s >> 7) & 1;
    uint32_t prev = v;
    const uint32_t lo[3] = {5, 3, 1};
    const uint32_t n[3] = {3, 2, 3};
    for (int g = 0; g < 3; ++g) {
        const uint32_t f = (s >> lo[g]) & 3;
        for (uint32_t i = 0; i < n[g]; ++i) {
            const uint32_t b = i < f ? prev : (prev ^ 1);
            v = (v << 1) | b;
            if (i + 1 == n[g])
                prev = b;
        }
    }
    return (v << 1) | (s & 1);
}

struct ExpandTable {
    uint16_t value[256];
};

constexpr ExpandTable make_expand_table()
{
    ExpandTable t{};
    for (uint32_t s = 0; s < 256; ++s)
        t.value[s] = (uint16_t)expand10(s);
    return t;
}

constexpr ExpandTable expand10_table = make_expand_table();

static_assert(expand10(0xFF) == 0x3FF, "ten ones");
static_assert(expand10(0x00) == 0x1CE, "0,1,1,1,0,0,1,1,1,0");
static_assert(expand10(0x7F) == 0x001, "nine zeros and a one");
static_assert(expand10(0xB6) == 0x300, "1,1 and eight zeros");

} // namespace

static inline uint32_t highest_bit(uint32_t x)
{
#if defined(__GNUC__)
    return 31u - (uint32_t)__builtin_clz(x);
#else
    uint32_t k = 0;
    while (x >>= 1)
        ++k;
    return k;
#endif
}

// Kept across packets for the life of the process: the first SEG2 and SYNC rules of a packet may
// see the previous packet's last state.
static uint32_t btl_prev_state = BTL_RESET_MODE;
static uint32_t btl_last_pos = 0;

static int32_t trace_on = 0;

SampleWordKind samples_word_kind(uint16_t word)
{
    if ((word & 0x8000) == 0)
        return SAMPLE_WORD_SAMPLES;
    if ((word & 0x4000) == 0)
        return SAMPLE_WORD_BSP;
    if ((word & 0x2000) == 0)
        return SAMPLE_WORD_BTL;
    return SAMPLE_WORD_EVENT;
}

uint32_t samples_expand_group(uint32_t s, uint32_t* acc, uint32_t prev, uint32_t hi, uint32_t lo,
                              uint32_t n)
{
    if (hi == lo) {
        const uint32_t b = (s >> lo) & 1;
        for (uint32_t i = 0; i < n; ++i)
            *acc = (*acc << 1) | b;
        return b;
    }
    const uint32_t width = hi - lo + 1;
    const uint32_t f = (s >> lo) & ((width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1));
    uint32_t b = prev & 1;
    for (uint32_t i = 0; i < n; ++i) {
        b = i < f ? (prev & 1) : ((prev & 1) ^ 1);
        *acc = (*acc << 1) | b;
    }
    return b;
}

uint32_t samples_explicit_value(uint32_t s, uint32_t samples_per_word)
{
    return samples_per_word == 10 ? expand10_table.value[s & 0xFF] : (s & 0xFF);
}

uint32_t samples_get_bit(uint32_t value, uint32_t i)
{
    return i < 32 ? (value >> i) & 1 : 0;
}

void samples_clear_bit(BitRecord* bit)
{
    memset(bit, 0, sizeof *bit);
}

void samples_set_trace(int32_t on)
{
    trace_on = on;
}

// ---- trace ----------------------------------------------------------------------------------

static const char* const btl_state_names[16] = {
    "SYNC", "SYNC_NO_ADJUST", "SEG1_FULL_RANGE", "SEG1", "SEG1_NO_ADJUST", "SEG1_LATE",
    "SEG1_LATE_RESYNC", "SEG2_INIT", "SEG2_EARLY", "SEG2_NO_ADJUST", "SEG2", "RESET_MODE",
    "?", "?", "?", "?",
};
static const char* const btl_mode_names[16] = {
    "RX", "TX", "TX_ARB", "FIND_SYNC", "SYNC_BIT", "INTEGRATION", "TX_SOF", "?",
    "?", "?", "?", "?", "?", "?", "?", "?",
};
static const char* const controller_mode_names[8] = {
    "M_RX", "M_TX", "M_RX_ERROR", "M_TX_ERROR", "M_BUS_OFF", "M_DISABLED", "M_ENABLING", "M_EXCEPTION",
};

static const char* bsp_state_name(uint32_t state)
{
    static const char* const names[44] = {
        "S_BUS_IDLE", "S_RECEIVE_SOF", "S_SOF", "S_BASE_ID", "S_SRR_RTR", "S_IDE", "S_EXT_ID",
        "S_RTR", "S_R0", "S_R0_FDF", "S_R1_FDF", "S_FD_R0", "S_BRS", "S_ESI", "S_DLC", "S_DATA",
        "S_STUFF_CNT", "S_CRC_SEQ", "S_CRC_DELIM", "S_ACK_SLOT", "S_ACK_SLOT_EXTRA", "S_ACK_DELIM",
        "S_ACK_DELIM_EXTRA", "S_EOF", "S_EOF_LAST", "S_IFS_IM_BIT1", "S_IFS_IM_BIT2",
        "S_IFS_IM_BIT3", "S_TX_IFS_SUSP", "S_OVERLOAD_FLAG", "S_OVERLOAD_FLAG_FIXED",
        "S_OVERLOAD_FLAG_VARIABLE", "S_BUS_ERROR", "S_ACTIVE_ERROR_FLAG", "S_PASSIVE_ERROR_FLAG",
        "S_PASSIVE_ERROR_SCAN_INITIAL", "S_PASSIVE_ERROR_SCAN", "S_RECESSIVE_WAIT_INITIAL",
        "S_RECESSIVE_WAIT", "S_ERROR_DELIMITER", "S_ERROR_DELIMITER_LAST", "S_ENTER_BUS_OFF",
        "S_BUS_FREE_WAIT", "S_RESET_MODE",
    };
    return state < 44 ? names[state] : "?";
}

// Distance of each word to the previous word of its kind, in samples.
static uint32_t trace_prev_last[4];

static void trace_word(uint16_t word, uint32_t last, uint32_t spw, uint32_t edge_pos, uint32_t btl_prev,
                       uint32_t btl_prev_pos)
{
    static const char* const event_names[13] = {
        " START  ", " TRIGGER  ", " END  ", " LAST  ", " FULL  ", " RXSP  ", " TXSP  ",
        " HSYNC  ", " SYNC(%u)  ", " SOF  ", " ERROR  ", " SAMPLING  ", " STUFF  ",
    };
    TraceLine line;
    line_reset(&line);
    const SampleWordKind kind = samples_word_kind(word);
    const int distance = (int)(last - trace_prev_last[kind]);
    trace_prev_last[kind] = last;
    switch (kind) {
    case SAMPLE_WORD_EVENT:
        line_appendf(&line, "%4d|                 EVENT: ", distance);
        for (uint32_t f = 0; f < 13; ++f) {
            if (word & (1u << f)) {
                if (f == 8)
                    line_appendf(&line, event_names[f], edge_pos);
                else
                    line_appendf(&line, "%s", event_names[f]);
            }
        }
        line_appendf(&line, "\n");
        break;
    case SAMPLE_WORD_BTL:
        line_appendf(&line, "%4d|                 BTL:   %-20s", distance, btl_state_names[word & 0xF]);
        line_appendf(&line, "     [%-10s %-15s %7d]\n", btl_mode_names[(word >> 4) & 0xF],
                     btl_state_names[btl_prev & 0xF], (int)btl_prev_pos);
        break;
    case SAMPLE_WORD_BSP:
        line_appendf(&line, "%4d|                 BSP:    %s  %s %u\n", distance, bsp_state_name(word & 0x3F),
                     controller_mode_names[(word >> 6) & 7], (unsigned)((word >> 9) & 0x1F));
        break;
    case SAMPLE_WORD_SAMPLES: {
        const uint32_t v = samples_explicit_value((word >> 7) & 0xFF, spw);
        line_appendf(&line, "%4d| %4d ", distance, (int)(((word & 0x7F) + 1) * spw));
        for (uint32_t i = 0; i < spw; ++i)
            line_appendf(&line, "%c", samples_get_bit(v, spw - 1 - i) ? '-' : '+');
        line_appendf(&line, "\n");
        break;
    }
    }
    printf("%6d:%s", (int)last, line_text(&line));
}

// ---- decoder --------------------------------------------------------------------------------

PacketStatus samples_decode(DigitalSamples* r)
{
    const uint32_t spw = r->samples_per_word == 10 ? 10 : 8;
    const uint32_t all_ones = (1u << spw) - 1;
    BitRecord* const bits = r->bits;

    uint64_t words_left = 4ull * r->payload_units;
    uint32_t pos = 0;
    uint32_t last = 0;
    uint32_t li = 0; // index of the current level record
    LevelRecord* level_rec = &r->levels[0];
    memset(level_rec, 0, sizeof *level_rec);
    r->edge_count = 0;
    uint32_t level = 0; // bus level of the latest sample
    bool first_due = true;
    uint32_t edge_pos = 0;
    uint32_t hsync_pos = 0;
    int32_t cur = -1; // current and previous bit record, -1 none
    int32_t prev = -1;
    bool pending = false;
    uint32_t nbits = r->nbits;
    PacketStatus status = PACKET_OK;
    // Kept in locals while decoding and written back at the end.
    uint32_t run_start = 0; // start and length of the current level record
    uint32_t run_n = 0;
    uint32_t bprev = btl_prev_state;
    uint32_t blast = btl_last_pos;
    uint32_t trace_p = 0, trace_pos = 0; // BTL state before the word, for the trace
    const bool tracing = trace_on != 0;

    // The words the cursor holds are walked directly (stores into the record could otherwise
    // alias the cursor's count); the cursor is advanced past them afterwards. When more words are
    // due than it holds, the read after the last one underflows through the cursor as usual.
    const uint8_t* const first = buffer_cursor.next;
    const uint64_t held = buffer_cursor.left > 0 ? (uint64_t)(buffer_cursor.left / 2) : 0;
    const uint8_t* const end = first + 2 * (words_left < held ? words_left : held);
    const uint8_t* next = first;
    while (next != end) {
        const uint16_t w = (uint16_t)(next[0] | (next[1] << 8));
        next += 2;
        if (nbits > SAMPLES_MAX_BITS - 1) {
            status = PACKET_MAX_BITS_REACHED;
            break;
        }

        if ((w & 0x8000) == 0) { // SAMPLES
            const uint32_t rep = w & 0x7F;
            const uint32_t s = (w >> 7) & 0xFF;
            const uint32_t v = spw == 10 ? expand10_table.value[s] : s;
            if (first_due) {
                level = v & 1;
                level_rec->flags = level;
                run_n = 0;
                pos = 0;
                last = 0;
                first_due = false;
            } else {
                if (v == (level ? all_ones : 0)) {
                    run_n += (rep + 1) * spw;
                } else {
                    // Bit k of changes is set where sample spw-1-k differs from the one before it
                    // (the first from the current level); walk the changes, earliest first.
                    uint32_t changes = (v ^ ((v >> 1) | (level << (spw - 1)))) & all_ones;
                    uint32_t run = rep * spw; // samples of the current run not yet added
                    uint32_t at = spw;        // samples of this word not yet placed
                    while (changes != 0) {
                        const uint32_t k = highest_bit(changes);
                        changes &= ~(1u << k);
                        const uint32_t i = spw - 1 - k; // sample index of the change
                        run += i - (spw - at);
                        at = spw - i;
                        run_n += run;
                        run = 0;
                        edge_pos = run_start + run_n;
                        level ^= 1;
                        if (li < SAMPLES_MAX_LEVELS - 1) {
                            level_rec->nsamples = run_n;
                            level_rec = &r->levels[++li];
                            level_rec->flags = level;
                            level_rec->start = edge_pos;
                            level_rec->alt_start = 0;
                            level_rec->alt_nsamples = 0;
                            run_start = edge_pos;
                            run_n = 0;
                            r->edge_count = li;
                        } // clamped: the last run takes the samples
                    }
                    run_n += run + at;
                }
                pos += (rep + 1) * spw;
                last = pos - 1;
            }
        } else if ((w & 0x4000) == 0) { // BSP
            const uint32_t state = w & 0x3F;
            const int32_t index = (int32_t)((w >> 9) & 0x1F);
            cur = (int32_t)nbits;
            if (nbits > 0)
                prev = (int32_t)nbits - 1;
            pending = true;
            BitRecord* b = &bits[cur];
            samples_clear_bit(b);
            b->index = index;
            b->byte_index = -1;
            b->start = last - (spw - 1);
            if (prev >= 0)
                bits[prev].end = b->start - 1;
            b->value = -1;
            const BspLabel lab = bsp_labels.entry[state];
            b->field = lab.field;
            if (lab.single)
                b->index = -1;
            switch (lab.action) {
            case ACT_RECEIVE_SOF:
                b->sync_pos = hsync_pos;
                b->tx_sample_pos = 0;
                break;
            case ACT_FDF:
                r->fdf_bit = cur;
                break;
            case ACT_DATA:
                b->byte_index = (int32_t)r->data_byte_count;
                if (index == 7)
                    ++r->data_byte_count;
                break;
            case ACT_CRC_DELIM:
                r->crc_delim_bit = cur;
                break;
            case ACT_UNKNOWN:
                printf("#### UNKNOWN bit %u", (unsigned)state);
                break;
            default:
                break;
            }
        } else if ((w & 0x2000) == 0) { // BTL
            const uint32_t b = w & 0xF;
            const uint32_t t = last - (spw - 1);
            const uint32_t p = bprev;
            trace_p = bprev;
            trace_pos = blast;
            if (cur >= 0 && prev >= 0 && b <= BTL_SEG2_NO_ADJUST) {
                BitRecord* c = &bits[cur];
                BitRecord* q = &bits[prev];
                switch (b) {
                case BTL_SYNC:
                    c->sync_start = t;
                    if (p == BTL_SEG2_INIT) {
                        q->seg2_adjust = SEG_ADJUST_UNKNOWN;
                        q->seg2_length = t - q->seg2_start;
                    } else if (p == BTL_SEG2) {
                        q->seg2_adjust = SEG_ADJUST_NO;
                        q->seg2_length = t - q->seg2_start;
                    }
                    break;
                case BTL_SYNC_NO_ADJUST:
                    c->sync_start = t;
                    if (p == BTL_SEG2_INIT) {
                        q->seg2_adjust = SEG_ADJUST_UNKNOWN;
                        q->seg2_length = t - q->seg2_start;
                    } else if (p == BTL_SEG2_EARLY) {
                        q->seg2_adjust = SEG_ADJUST_YES;
                        q->seg2_length = t - q->seg2_start;
                        q->seg2_adjust_pos = t;
                    } else if (p == BTL_SEG2_NO_ADJUST || p == BTL_SEG2) {
                        q->seg2_adjust = SEG_ADJUST_NO;
                        q->seg2_length = t - q->seg2_start;
                    }
                    break;
                case BTL_SEG1_FULL_RANGE:
                case BTL_SEG1:
                    c->sync_length = t - c->sync_start;
                    c->seg1_start = t;
                    c->seg1_adjust = SEG_ADJUST_NO;
                    break;
                case BTL_SEG1_NO_ADJUST:
                    if (p == BTL_SYNC || p == BTL_SYNC_NO_ADJUST) {
                        c->sync_length = t - c->sync_start;
                        c->seg1_start = t;
                        c->seg1_adjust = SEG_ADJUST_NO;
                    } else if (p == BTL_SEG1_FULL_RANGE || p == BTL_SEG1 || p == BTL_SEG1_LATE) {
                        c->seg1_adjust = SEG_ADJUST_YES;
                        c->seg1_adjust_pos = t;
                    } else if (p == BTL_SEG2_INIT) {
                        c->seg1_start = t;
                        q->seg2_adjust = SEG_ADJUST_UNKNOWN;
                        q->seg2_length = t - q->seg2_start;
                    } else if (p == BTL_SEG2_EARLY || p == BTL_SEG2) {
                        c->seg1_start = t;
                        q->seg2_adjust = SEG_ADJUST_YES;
                        q->seg2_length = t - q->seg2_start;
                        q->seg2_adjust_pos = t;
                    }
                    break;
                case BTL_SEG1_LATE:
                    break;
                case BTL_SEG1_LATE_RESYNC:
                    c->seg1_adjust = SEG_ADJUST_MAX;
                    c->seg1_adjust_pos = blast;
                    break;
                case BTL_SEG2_INIT:
                    q->seg2_start = t;
                    q->seg2_adjust = SEG_ADJUST_NO;
                    if (p == BTL_SEG1_FULL_RANGE || (p >= BTL_SEG1_NO_ADJUST && p <= BTL_SEG1_LATE_RESYNC)) {
                        if (q->seg1_start == 0)
                            q->seg1_start = blast;
                        q->seg1_length = t - q->seg1_start;
                    }
                    break;
                case BTL_SEG2_EARLY:
                    break;
                case BTL_SEG2_NO_ADJUST:
                    q->seg2_adjust = SEG_ADJUST_NO;
                    break;
                default:
                    break;
                }
            }
            bprev = b;
            blast = t;
        } else { // EVENT
            const uint32_t f = w & 0x1FFF;
            if (f & EVENT_START)
                r->start_pos = last;
            if (f & EVENT_TRIGGER)
                r->trigger_pos = last;
            if (f & EVENT_END)
                r->end_pos = last;
            if ((f & EVENT_TXSP) && cur >= 0)
                bits[cur].tx_sample_pos = last;
            if ((f & EVENT_RXSP) && cur >= 0) {
                bits[cur].value = (int32_t)level;
                bits[cur].rx_sample_pos = last;
                if (pending) {
                    pending = false;
                    ++nbits;
                }
            }
            if ((f & EVENT_SYNC) && cur >= 0)
                bits[cur].sync_pos = edge_pos;
            if ((f & EVENT_STUFF) && cur >= 0) {
                if (nbits >= SAMPLES_MAX_BITS) {
                    // The continuation would be record 1024: stop here rather than write past.
                    status = PACKET_MAX_BITS_REACHED;
                } else {
                    BitRecord* n = &bits[nbits];
                    BitRecord* c = &bits[cur];
                    samples_clear_bit(n);
                    n->field = c->field;
                    n->index = c->index;
                    n->byte_index = c->byte_index;
                    n->value = -1;
                    n->start = last + spw;
                    pending = true;
                    c->field = CAN_FIELD_STUFF;
                    c->index = -1;
                    c->byte_index = -1;
                    c->end = last - 1;
                    prev = cur;
                    cur = (int32_t)nbits;
                }
            }
            if (f & EVENT_ERROR)
                r->error_pos = last;
            if (f & EVENT_SOF)
                r->sof_pos = last;
            if (f & EVENT_HSYNC)
                hsync_pos = edge_pos;
            if (f & EVENT_FULL)
                r->full_pos = last;
        }

        if (tracing)
            trace_word(w, last, spw, edge_pos, trace_p, trace_pos);
        if (status != PACKET_OK)
            break;
    }
    buffer_cursor.next = next;
    buffer_cursor.left -= (int32_t)(next - first);
    if (status == PACKET_OK && words_left > held) {
        buffer_get_u16(); // the cursor ran out while words were due: its warning, then ours
        ANALYZER_ERROR("Samples count error");
        status = PACKET_SAMPLE_COUNT;
    }
    level_rec->nsamples = run_n;
    btl_prev_state = bprev;
    btl_last_pos = blast;
    r->nbits = nbits;
    return status;
}
