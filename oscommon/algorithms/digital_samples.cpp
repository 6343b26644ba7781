#include "digital_samples.h"

#include <stdio.h>
#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "analyzer_log.h"
#include "buffer.h"
#include "trace_line.h"

namespace {

// ACT_NONE and ACT_DATA come first: the decoder handles them inline.
enum LabelAction : uint8_t { ACT_NONE, ACT_DATA, ACT_RECEIVE_SOF, ACT_FDF, ACT_CRC_DELIM, ACT_UNKNOWN };

struct BspLabel {
    uint8_t field;
    uint8_t single; // index becomes -1
    uint8_t action;
    uint8_t unused; // four bytes: an entry is read at a scaled index
};

constexpr BspLabel label(uint8_t field, uint8_t single, uint8_t action = ACT_NONE)
{
    return BspLabel{field, single, action, 0};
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

// What a BTL word does to the current (c) and the previous (q) bit record, by its state b and the
// state of the BTL word before it (p); t is the word's position, L that of the word before.
enum BtlAction : uint8_t {
    BA_NONE,
    BA_SYNC,              // c.sync_start = t
    BA_SYNC_SEG2_UNKNOWN, // and q.seg2_adjust = ?, q.seg2_length = t - q.seg2_start
    BA_SYNC_SEG2_NO,      // and q.seg2_adjust = NO, q.seg2_length
    BA_SYNC_SEG2_YES,     // and q.seg2_adjust = YES, q.seg2_length, q.seg2_adjust_pos = t
    BA_SEG1,              // c.sync_length = t - c.sync_start, c.seg1_start = t, c.seg1_adjust = NO
    BA_SEG1_ADJUSTED,     // c.seg1_adjust = YES, c.seg1_adjust_pos = t
    BA_SEG1_SEG2_UNKNOWN, // c.seg1_start = t, q.seg2_adjust = ?, q.seg2_length
    BA_SEG1_SEG2_YES,     // c.seg1_start = t, q.seg2_adjust = YES, q.seg2_length, q.seg2_adjust_pos = t
    BA_LATE_RESYNC,       // c.seg1_adjust = MAX, c.seg1_adjust_pos = L
    BA_SEG2_INIT,         // q.seg2_start = t, q.seg2_adjust = NO
    BA_SEG2_INIT_SEG1,    // and q.seg1_start = L if it is 0, q.seg1_length = t - q.seg1_start
    BA_SEG2_NO_ADJUST,    // q.seg2_adjust = NO
};

constexpr BtlAction make_btl_action(unsigned b, unsigned p)
{
    switch (b) {
    case BTL_SYNC:
        return p == BTL_SEG2_INIT ? BA_SYNC_SEG2_UNKNOWN : p == BTL_SEG2 ? BA_SYNC_SEG2_NO : BA_SYNC;
    case BTL_SYNC_NO_ADJUST:
        if (p == BTL_SEG2_INIT)
            return BA_SYNC_SEG2_UNKNOWN;
        if (p == BTL_SEG2_EARLY)
            return BA_SYNC_SEG2_YES;
        if (p == BTL_SEG2_NO_ADJUST || p == BTL_SEG2)
            return BA_SYNC_SEG2_NO;
        return BA_SYNC;
    case BTL_SEG1_FULL_RANGE:
    case BTL_SEG1:
        return BA_SEG1;
    case BTL_SEG1_NO_ADJUST:
        if (p == BTL_SYNC || p == BTL_SYNC_NO_ADJUST)
            return BA_SEG1;
        if (p == BTL_SEG1_FULL_RANGE || p == BTL_SEG1 || p == BTL_SEG1_LATE)
            return BA_SEG1_ADJUSTED;
        if (p == BTL_SEG2_INIT)
            return BA_SEG1_SEG2_UNKNOWN;
        if (p == BTL_SEG2_EARLY || p == BTL_SEG2)
            return BA_SEG1_SEG2_YES;
        return BA_NONE;
    case BTL_SEG1_LATE_RESYNC:
        return BA_LATE_RESYNC;
    case BTL_SEG2_INIT:
        return (p == BTL_SEG1_FULL_RANGE || (p >= BTL_SEG1_NO_ADJUST && p <= BTL_SEG1_LATE_RESYNC))
                   ? BA_SEG2_INIT_SEG1
                   : BA_SEG2_INIT;
    case BTL_SEG2_NO_ADJUST:
        return BA_SEG2_NO_ADJUST;
    default: // SEG1_LATE, SEG2_EARLY, SEG2 and above change no record
        return BA_NONE;
    }
}

struct BtlActionTable {
    uint8_t entry[256]; // by b * 16 + p
};

constexpr BtlActionTable make_btl_action_table()
{
    BtlActionTable t{};
    for (unsigned i = 0; i < 256; ++i)
        t.entry[i] = make_btl_action(i >> 4, i & 15);
    return t;
}

constexpr BtlActionTable btl_actions = make_btl_action_table();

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

// A record written field by field: a memset of its 84 bytes becomes a string instruction, slow to
// start, and the decoder opens a record for every bit. The fields other than the four that name
// the bit are written by open_rest, which bits in their usual shape put off (decode_usual_bits).
static inline void open_rest(BitRecord* b, int32_t value)
{
    b->end = 0;
    b->value = value;
    b->reserved = 0;
    b->sync_pos = 0;
    b->sync_offset = 0;
    b->tx_sample_pos = 0;
    b->rx_sample_pos = 0;
    b->sync_start = 0;
    b->sync_length = 0;
    b->seg1_start = 0;
    b->seg1_adjust_pos = 0;
    b->seg1_length = 0;
    b->seg1_adjust = 0;
    b->seg2_start = 0;
    b->seg2_adjust_pos = 0;
    b->seg2_length = 0;
    b->seg2_adjust = 0;
}

static inline void open_name(BitRecord* b, uint32_t start, uint32_t field, int32_t index, int32_t byte_index)
{
    b->start = start;
    b->field = field;
    b->index = index;
    b->byte_index = byte_index;
}

static inline void open_bit(BitRecord* b, uint32_t start, uint32_t field, int32_t index, int32_t value,
                            int32_t byte_index)
{
    open_name(b, start, field, index, byte_index);
    open_rest(b, value);
}
static_assert(sizeof(BitRecord) == 21 * 4, "open_bit writes every field");
static_assert(offsetof(BitRecord, reserved) == offsetof(BitRecord, value) + 4 &&
                  offsetof(BitRecord, sync_offset) == offsetof(BitRecord, sync_pos) + 4 &&
                  offsetof(BitRecord, seg1_adjust_pos) == offsetof(BitRecord, seg1_start) + 4 &&
                  offsetof(BitRecord, seg1_adjust) == offsetof(BitRecord, seg1_length) + 4 &&
                  offsetof(BitRecord, seg2_adjust_pos) == offsetof(BitRecord, seg2_start) + 4 &&
                  offsetof(BitRecord, seg2_adjust) == offsetof(BitRecord, seg2_length) + 4,
              "the pairs that whole bits write in one store");

void samples_clear_bit(BitRecord* bit)
{
    open_bit(bit, 0, 0, 0, 0, 0);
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

#if defined(__GNUC__)
#define DECODE_INLINE inline __attribute__((always_inline))
#define DECODE_LAMBDA_INLINE __attribute__((always_inline))
#define DECODE_NOINLINE __attribute__((noinline))
#define DECODE_UNLIKELY(x) __builtin_expect(!!(x), 0)
#elif defined(_MSC_VER)
#define DECODE_INLINE __forceinline
#define DECODE_LAMBDA_INLINE
#define DECODE_NOINLINE __declspec(noinline)
#define DECODE_UNLIKELY(x) (x)
#else
#define DECODE_INLINE inline
#define DECODE_LAMBDA_INLINE
#define DECODE_NOINLINE
#define DECODE_UNLIKELY(x) (x)
#endif

// The decoder keeps the current level as `level_v`: the explicit value of a SAMPLES word whose
// samples all equal it (0 or all ones), so that such a word, the common one, costs one compare.
// Until the first counted SAMPLES word it also carries one of these bits, which no explicit value
// has, so that the first words take the slow path; bit 0 is the level throughout.
enum : uint32_t {
    LEVEL_NOT_COUNTING = 0x10000, // no SAMPLES word counted yet: the position is 0
    LEVEL_FIRST_DUE = 0x20000,    // the first SAMPLES word, which only sets the level, is due
};

// Decoder state that the common words do not touch. It stays in memory, out of the registers
// that the main loop needs; the word kinds that use it are handled out of line.
struct DecodeState {
    DigitalSamples* r;
    LevelRecord* level_rec; // current level record
    BitRecord* cur;         // current and previous bit record (handed over for the out-of-line parts)
    BitRecord* prev;
    BitRecord* top;         // record number nbits
    uint32_t edge_pos;
    uint32_t hsync_pos;
    PacketStatus status;
};

// Opens a level run at each change among a SAMPLES word's explicit samples v, whose first
// sample is at position base; returns the level after the word.
static DECODE_NOINLINE uint32_t decode_edges(DecodeState* d, uint32_t v, uint32_t level, uint32_t base,
                                             uint32_t spw)
{
    const uint32_t all_ones = (1u << spw) - 1;
    LevelRecord* const last_level = &d->r->levels[SAMPLES_MAX_LEVELS - 1];
    LevelRecord* rec = d->level_rec;
    // Bit k of changes is set where sample spw-1-k differs from the one before it (the first
    // from the current level); walk the changes, earliest first.
    uint32_t changes = (v ^ ((v >> 1) | (level << (spw - 1)))) & all_ones;
    uint32_t edge = d->edge_pos;
    while (changes != 0) {
        const uint32_t k = highest_bit(changes);
        changes ^= 1u << k;
        edge = base + (spw - 1 - k);
        level ^= 1;
        if (rec != last_level) {
            rec->nsamples = edge - rec->start;
            ++rec;
            rec->flags = level;
            rec->start = edge;
            rec->alt_start = 0;
            rec->alt_nsamples = 0;
        } // clamped: the last run takes the samples
    }
    d->level_rec = rec;
    d->edge_pos = edge;
    return level;
}

// An EVENT word other than a plain sample point; works on d's cur, prev and top.
static DECODE_NOINLINE void decode_event(DecodeState* d, uint32_t f, uint32_t last, uint32_t level,
                                         uint32_t spw)
{
    DigitalSamples* const r = d->r;
    if (f & EVENT_START)
        r->start_pos = last;
    if (f & EVENT_TRIGGER)
        r->trigger_pos = last;
    if (f & EVENT_END)
        r->end_pos = last;
    BitRecord* const c = d->cur;
    if (c != nullptr) {
        if (f & EVENT_TXSP)
            c->tx_sample_pos = last;
        if (f & EVENT_RXSP) {
            c->value = (int32_t)level;
            c->rx_sample_pos = last;
            if (c == d->top) // commit
                ++d->top;
        }
        if (f & EVENT_SYNC)
            c->sync_pos = d->edge_pos;
        if (f & EVENT_STUFF) {
            if (d->top == &r->bits[SAMPLES_MAX_BITS]) {
                // The continuation would be record 1024: stop here rather than write past.
                d->status = PACKET_MAX_BITS_REACHED;
            } else {
                BitRecord* n = d->top; // c itself when c is not committed yet
                open_bit(n, last + spw, c->field, c->index, -1, c->byte_index);
                c->field = CAN_FIELD_STUFF;
                c->index = -1;
                c->byte_index = -1;
                c->end = last - 1;
                d->prev = c;
                d->cur = n; // pending
            }
        }
    }
    if (f & EVENT_ERROR)
        r->error_pos = last;
    if (f & EVENT_SOF)
        r->sof_pos = last;
    if (f & EVENT_HSYNC)
        d->hsync_pos = d->edge_pos;
    if (f & EVENT_FULL)
        r->full_pos = last;
}

// The rare labels of a BSP word's state that do more than set the field and index.
static DECODE_NOINLINE void decode_label_action(DecodeState* d, BitRecord* b, uint32_t action,
                                                uint32_t state)
{
    DigitalSamples* const r = d->r;
    switch (action) {
    case ACT_RECEIVE_SOF:
        b->sync_pos = d->hsync_pos;
        b->tx_sample_pos = 0;
        break;
    case ACT_FDF:
        r->fdf_bit = (int32_t)(b - r->bits);
        break;
    case ACT_CRC_DELIM:
        r->crc_delim_bit = (int32_t)(b - r->bits);
        break;
    case ACT_UNKNOWN:
        printf("#### UNKNOWN bit %u", (unsigned)state);
        break;
    default:
        break;
    }
}

// Two adjacent 32-bit fields of a record, the first at p, in one 64-bit store.
template <class T>
static DECODE_INLINE void store_pair(T* p, uint32_t first, uint32_t second)
{
    static_assert(sizeof(T) == 4, "two 32-bit fields");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint64_t v = (uint64_t)first << 32 | second;
#else
    const uint64_t v = (uint64_t)second << 32 | first;
#endif
    memcpy(p, &v, sizeof v);
}

// Copies of a SAMPLES word at the current level right after it only add its samples: they are
// taken four at a time (idle buses, slow bitrates and the autobaud program's level runs repeat
// one word many times over).
static DECODE_INLINE void repeated_samples(const uint8_t*& next, const uint8_t* const end, uint32_t w, uint32_t n,
                                           uint32_t& last)
{
    const uint8_t lo = (uint8_t)w, hi = (uint8_t)(w >> 8);
    const uint8_t copies[8] = {lo, hi, lo, hi, lo, hi, lo, hi};
    uint64_t four; // the word four times, as it stands in the packet
    memcpy(&four, copies, sizeof four);
    while (end - next >= 8) {
        uint64_t words;
        memcpy(&words, next, sizeof words);
        if (words != four)
            return;
        last += 4 * n;
        next += 8;
    }
}

// The run of one level goes on through a SAMPLES word whose explicit samples v differ from it
// (level_v is the level as explicit samples, 0 or all ones): a single change is opened here, more
// go through decode_edges.
static DECODE_INLINE uint32_t decode_change(DecodeState* d, LevelRecord*& rec, uint32_t& edge_pos, uint32_t v,
                                            uint32_t level_v, uint32_t base, uint32_t spw)
{
    const uint32_t all_ones = (1u << spw) - 1;
    const uint32_t level = level_v & 1;
    const uint32_t changes = (v ^ ((v >> 1) | (level << (spw - 1)))) & all_ones;
    if (DECODE_UNLIKELY((changes & (changes - 1)) != 0)) {
        d->level_rec = rec;
        d->edge_pos = edge_pos;
        const uint32_t after = decode_edges(d, v, level, base, spw);
        rec = d->level_rec;
        edge_pos = d->edge_pos;
        return after ? all_ones : 0;
    }
    const uint32_t edge = base + (spw - 1 - highest_bit(changes));
    if (rec != &d->r->levels[SAMPLES_MAX_LEVELS - 1]) { // clamped: the last run takes the samples
        rec->nsamples = edge - rec->start;
        ++rec;
        rec->flags = level ^ 1;
        rec->start = edge;
        rec->alt_start = 0;
        rec->alt_nsamples = 0;
    }
    edge_pos = edge;
    return level_v ^ all_ones;
}

// Bits in their usual shape, one after another, as a bus carries most of them:
//   BTL SYNC | SYNC_NO_ADJUST, [EVENT SYNC and SAMPLES words], BTL SEG1_FULL_RANGE | SEG1,
//   [SAMPLES words], EVENT RXSP|TXSP, BSP (a label without an action of its own), or
//   EVENT RXSP|TXSP|STUFF without it, BTL SEG2_INIT, BTL SEG2, [SAMPLES words].
// Each word does what the word loop makes of it; the shape tells beforehand what the loop would
// look up or keep: the BTL state before each BTL word and so its rule, the current record (pending,
// the one numbered nbits) and the previous one (just before it). Entered at a SYNC word after SEG2
// with such records, the level counting and room for the bit's commit without filling the records;
// the first word out of shape is left for the word loop, with every word before it done and the
// loop's state as it would have it.
static DECODE_INLINE void decode_usual_bits(DecodeState* d, const uint8_t*& next_word, const uint8_t* const end,
                                            const uint32_t spw, uint32_t& last_pos, uint32_t& level, BitRecord*& top_bit,
                                            BitRecord*& cur, BitRecord*& prev, uint32_t& bprev, uint32_t& blast)
{
    DigitalSamples* const r = d->r;
    BitRecord* const last_commit = r->bits + SAMPLES_MAX_BITS - 1; // a commit there fills the records
    LevelRecord* const last_level = &r->levels[SAMPLES_MAX_LEVELS - 1];
    const uint32_t all_ones = (1u << spw) - 1;
    // The loop's state in locals, handed back on the way out.
    const uint8_t* next = next_word;
    uint32_t last = last_pos;
    uint32_t level_v = level;
    BitRecord* top = top_bit;
    LevelRecord* rec = d->level_rec;
    uint32_t edge_pos = d->edge_pos;
    uint32_t byte_count = r->data_byte_count;
    uint32_t state = bprev, state_pos = blast; // the latest BTL word's
    bool committed = false;                    // between the sample point and the BSP word
    // From the first record opened here on, the fields that only the rules set to NO are 0 as
    // opened, and stay so through the usual shape: they are not written again.
    bool opened_here = false;
    LevelRecord spare;                         // where a change that opens no run writes
    uint32_t w = 0;

    auto word = [&]() DECODE_LAMBDA_INLINE { return (uint32_t)next[0] | ((uint32_t)next[1] << 8); };
    auto samples = [&]() DECODE_LAMBDA_INLINE {
        const uint32_t s = w >> 7;
        const uint32_t v = spw == 10 ? expand10_table.value[s] : s;
        const uint32_t repeat = (w & 0x7F) * spw;
        if (v != level_v)
            level_v = decode_change(d, rec, edge_pos, v, level_v, last + 1 + repeat, spw);
        last += repeat + spw;
    };
    // The words before the next bit: its edge comes in them as often as not.
    auto samples_with_edge = [&]() DECODE_LAMBDA_INLINE {
        const uint32_t s = w >> 7;
        const uint32_t v = spw == 10 ? expand10_table.value[s] : s;
        const uint32_t repeat = (w & 0x7F) * spw;
        const uint32_t low = level_v & 1;
        const uint32_t changes = (v ^ ((v >> 1) | (low << (spw - 1)))) & all_ones;
        if (DECODE_UNLIKELY((changes & (changes - 1)) != 0)) {
            level_v = decode_change(d, rec, edge_pos, v, level_v, last + 1 + repeat, spw);
        } else if (changes != 0) { // one change: the current run ends, the next opens
            const uint32_t edge = last + 1 + repeat + (spw - 1 - highest_bit(changes));
            const bool room = rec != last_level;
            LevelRecord* const opened = room ? rec + 1 : &spare;
            rec->nsamples = room ? edge - rec->start : rec->nsamples;
            opened->flags = low ^ 1;
            opened->start = edge;
            opened->alt_start = 0;
            opened->alt_nsamples = 0;
            rec = room ? rec + 1 : rec;
            edge_pos = edge;
            level_v ^= all_ones;
        }
        last += repeat + spw;
    };

    // Four words at a time, the first in the low 16 bits.
    auto four_words = [&](const uint8_t* p) DECODE_LAMBDA_INLINE {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        uint64_t x = 0;
        for (int k = 7; k >= 0; --k)
            x = (x << 8) | p[k];
#else
        uint64_t x; // one load: a loop of byte loads is not always merged
        memcpy(&x, p, sizeof x);
#endif
        return x;
    };

    // The samples a SAMPLES word (in the low 16 bits of w) adds.
    auto word_samples = [&](uint32_t w16) DECODE_LAMBDA_INLINE { return (w16 & 0x7F) * spw + spw; };

    // One bit whole, its words at fixed places (extra: 1 after an EVENT SYNC word, else 0). Its
    // current record is `top`. The record it opens gets its name only: the rest of it is written
    // when the next bit, taken whole too, writes that record in one go (named: the current record
    // has its name only), or when the bits in their usual shape end.
    auto whole_bit = [&](auto extra_c, auto named_c, uint64_t a, uint64_t b, uint32_t tail,
                         BspLabel lab) DECODE_LAMBDA_INLINE {
        constexpr uint32_t extra = decltype(extra_c)::value;
        constexpr bool named = decltype(named_c)::value;
        BitRecord* const c = top;
        const uint32_t t_sync = last - (spw - 1);
        const uint32_t sync_pos = edge_pos;
        (c - 1)->seg2_length = t_sync - (c - 1)->seg2_start;
        // Its SYNC and SEG1 SAMPLES words keep the level: they only add their samples.
        const uint32_t t_seg1 = t_sync + word_samples((uint32_t)(a >> (16 + 16 * extra)));
        const uint32_t seg1_state = (uint32_t)(a >> (32 + 16 * extra)) & 0xF;
        last = t_seg1 + (spw - 1) + word_samples(extra ? (uint32_t)b : (uint32_t)(a >> 48));
        const uint32_t point = last; // the sample point, where this bit's SEG2 and the next record start
        const uint32_t t_seg2 = point - (spw - 1);
        const uint32_t seg1_length = seg1_state == BTL_SEG1_FULL_RANGE ? t_seg2 - t_seg1 : 0;
        if (named) {
            // Every field but the name, in their order: the rules of the usual shape leave the
            // adjustments and SEG2's length 0. A field and a 0 after it go in one store.
            c->end = point - spw;
            store_pair(&c->value, level_v & 1, 0); // reserved
            store_pair(&c->sync_pos, extra ? sync_pos : 0, 0); // sync_offset
            c->tx_sample_pos = point;
            c->rx_sample_pos = point;
            c->sync_start = t_sync;
            c->sync_length = t_seg1 - t_sync;
            store_pair(&c->seg1_start, t_seg1, 0); // seg1_adjust_pos
            store_pair(&c->seg1_length, seg1_length, 0); // seg1_adjust
            store_pair(&c->seg2_start, t_seg2, 0); // seg2_adjust_pos
            store_pair(&c->seg2_length, 0, 0); // seg2_adjust
        } else {
            // A record opened before: only the fields the rules set.
            c->sync_start = t_sync;
            if (!opened_here) {
                (c - 1)->seg2_adjust = SEG_ADJUST_NO;
                c->seg1_adjust = SEG_ADJUST_NO;
                c->seg2_adjust = SEG_ADJUST_NO;
            }
            if (extra)
                c->sync_pos = sync_pos;
            c->sync_length = t_seg1 - t_sync;
            c->seg1_start = t_seg1;
            c->tx_sample_pos = point;
            c->rx_sample_pos = point;
            c->value = (int32_t)(level_v & 1);
            c->end = point - spw;
            c->seg2_start = t_seg2;
            if (seg1_state == BTL_SEG1_FULL_RANGE)
                c->seg1_length = seg1_length;
        }
        ++top;
        const uint32_t bsp = (uint32_t)(extra ? b >> 32 : b >> 16) & 0xFFFF;
        const int32_t index = (int32_t)((bsp >> 9) & 0x1F);
        const bool data = lab.action == ACT_DATA;
        open_name(top, t_seg2, lab.field, lab.single ? -1 : index, data ? (int32_t)byte_count : -1);
        byte_count += (data && index == 7) ? 1 : 0;
        w = extra ? tail >> 16 : tail & 0xFFFF;
        samples_with_edge();
        next += 18 + 2 * extra;
    };

    // The SAMPLES words of SYNC and SEG1 keep the level when their explicit samples, masked, read
    // as the level's (at 10 samples a word two values expand to all zeros, two to all ones): the
    // shape's test and theirs in one compare, by the level.
    const uint64_t sample_mask = spw == 10 ? 0xF7 : 0xFF;
    const uint64_t level_samples[2] = {spw == 10 ? 0x76u : 0x00u, spw == 10 ? 0xF7u : 0xFFu};
    const uint64_t mask9 = 0x8000E00E8000E00Eull | sample_mask << 23 | sample_mask << 55;
    const uint64_t mask10a = 0xE00E8000FFFFE00Eull | sample_mask << 39;
    const uint64_t mask10b = 0xE00FC000FFFF8000ull | sample_mask << 7;
    uint64_t shape9a[2], shape10a[2], shape10b[2]; // by the level
    for (int l = 0; l < 2; ++l) {
        shape9a[l] = 0x0000C0020000C000ull | level_samples[l] << 23 | level_samples[l] << 55;
        shape10a[l] = 0xC0020000E100C000ull | level_samples[l] << 39;
        shape10b[l] = 0xC0078000E0600000ull | level_samples[l] << 7;
    }
    // Bits that may be taken whole before the end of the words or of the records is near: a bit
    // takes at most 20 bytes and one record, and the test reads 20.
    auto room = [&]() DECODE_LAMBDA_INLINE {
        const ptrdiff_t by_words = (end - next) / 20, by_records = last_commit - top;
        return by_words < by_records ? by_words : by_records;
    };
    // The commonest bits whole, with one test of their nine words (SYNC, SAMPLES, SEG1, SAMPLES,
    // RXSP|TXSP, BSP, SEG2_INIT, SEG2, SAMPLES) or ten (an EVENT SYNC after SYNC); false, with no
    // word taken, for words of another shape. Called only with room for the bit.
    auto take_whole_bit = [&](auto named_c) DECODE_LAMBDA_INLINE {
        const uint64_t a = four_words(next), b = four_words(next + 8);
        const uint32_t tail = (uint32_t)(four_words(next + 12) >> 32); // two words: the 20 bytes there are
        const uint32_t l = level_v & 1;
        if ((a & mask9) == shape9a[l] && (b & 0xE00FE00FC000FFFFull) == 0xC00AC0078000E060ull &&
            (tail & 0x8000u) == 0) {
            const BspLabel lab = bsp_labels.entry[(b >> 16) & 0x3F];
            if (lab.action > ACT_DATA)
                return false;
            whole_bit(std::integral_constant<uint32_t, 0>(), named_c, a, b, tail, lab);
            return true;
        }
        if ((a & mask10a) == shape10a[l] && (b & mask10b) == shape10b[l] && (tail & 0x8000E00Fu) == 0x0000C00Au) {
            const BspLabel lab = bsp_labels.entry[(b >> 32) & 0x3F];
            if (lab.action > ACT_DATA)
                return false;
            whole_bit(std::integral_constant<uint32_t, 1>(), named_c, a, b, tail, lab);
            return true;
        }
        return false;
    };

    for (;;) {
        if (next == end)
            goto out;
        ptrdiff_t budget = room();
        if (budget > 0 && take_whole_bit(std::false_type())) {
            for (;;) {
                if (--budget == 0 && (budget = room()) == 0)
                    break;
                if (!take_whole_bit(std::true_type()))
                    break;
            }
            open_rest(top, -1);
            opened_here = true;
            state = BTL_SEG2;
            state_pos = top->start; // the last bit's SEG2 word's, where it opened this record
            if (next == end)
                goto out;
        }
        w = word();
        if ((w & 0xE00E) != 0xC000 || top >= last_commit)
            goto out;
        // SYNC after SEG2: the current bit's sync starts, the previous bit's SEG2 ends unadjusted.
        next += 2;
        BitRecord* const c = top;
        const uint32_t t_sync = last - (spw - 1);
        c->sync_start = t_sync;
        if (!opened_here)
            (c - 1)->seg2_adjust = SEG_ADJUST_NO;
        (c - 1)->seg2_length = t_sync - (c - 1)->seg2_start;
        state = w & 0xF;
        state_pos = t_sync;
        for (;;) {
            if (next == end)
                goto out;
            w = word();
            if (w < 0x8000)
                samples();
            else if (w == (0xE000u | EVENT_SYNC))
                c->sync_pos = edge_pos;
            else
                break;
            next += 2;
        }
        // SEG1_FULL_RANGE or SEG1
        if ((w & 0xE00E) != 0xC002)
            goto out;
        next += 2;
        const uint32_t t_seg1 = last - (spw - 1);
        c->sync_length = t_seg1 - t_sync;
        c->seg1_start = t_seg1;
        if (!opened_here)
            c->seg1_adjust = SEG_ADJUST_NO;
        const uint32_t seg1_state = w & 0xF;
        state = seg1_state;
        state_pos = t_seg1;
        for (;;) {
            if (next == end)
                goto out;
            w = word();
            if (w >= 0x8000)
                break;
            samples();
            next += 2;
        }
        // The sample point commits the bit.
        const uint32_t point = 0xE000u | EVENT_RXSP | EVENT_TXSP;
        if (w != point && w != (point | EVENT_STUFF))
            goto out;
        next += 2;
        c->tx_sample_pos = last;
        c->rx_sample_pos = last;
        c->value = (int32_t)(level_v & 1);
        ++top;
        if (w != point) {
            // A stuff bit: the next record continues this one.
            open_bit(top, last + spw, c->field, c->index, -1, c->byte_index);
            c->field = CAN_FIELD_STUFF;
            c->index = -1;
            c->byte_index = -1;
            c->end = last - 1;
        } else {
            committed = true;
            if (next == end)
                goto out;
            w = word();
            if ((w & 0xC000) != 0x8000)
                goto out;
            const BspLabel lab = bsp_labels.entry[w & 0x3F];
            if (lab.action > ACT_DATA)
                goto out;
            committed = false;
            next += 2;
            const int32_t index = (int32_t)((w >> 9) & 0x1F);
            const bool data = lab.action == ACT_DATA;
            open_bit(top, last - (spw - 1), lab.field, lab.single ? -1 : index, -1, data ? (int32_t)byte_count : -1);
            c->end = top->start - 1;
            byte_count += (data && index == 7) ? 1 : 0;
        }
        // SEG2_INIT: this bit's SEG2 starts; after SEG1_FULL_RANGE its SEG1 ends (its start, set at
        // SEG1, is the latest BTL word's position whether or not it is 0).
        if (next == end)
            goto out;
        w = word();
        if ((w & 0xE00F) != (0xC000u | BTL_SEG2_INIT))
            goto out;
        next += 2;
        const uint32_t t_seg2 = last - (spw - 1);
        c->seg2_start = t_seg2;
        if (!opened_here)
            c->seg2_adjust = SEG_ADJUST_NO;
        opened_here = true; // the next bit's record
        if (seg1_state == BTL_SEG1_FULL_RANGE)
            c->seg1_length = t_seg2 - t_seg1;
        state = BTL_SEG2_INIT;
        state_pos = t_seg2;
        // SEG2 changes no record.
        if (next == end)
            goto out;
        w = word();
        if ((w & 0xE00F) != (0xC000u | BTL_SEG2))
            goto out;
        next += 2;
        state = BTL_SEG2;
        for (;;) {
            if (next == end)
                goto out;
            w = word();
            if (w >= 0x8000)
                break;
            samples_with_edge();
            next += 2;
        }
    }
out:
    next_word = next;
    last_pos = last;
    level = level_v;
    top_bit = top;
    cur = committed ? top - 1 : top;
    prev = cur - 1;
    bprev = state;
    blast = state_pos;
    d->level_rec = rec;
    d->edge_pos = edge_pos;
    r->data_byte_count = byte_count;
}

// The main loop, inlined once per case that matters for speed (8 or 10 samples per word, trace
// off) so that its state stays in registers. For the same reason some state is implied:
// - after the first counted SAMPLES word the sample count is last + 1; the current level run
//   goes from its record's start up to there;
// - `top` is the record numbered nbits; the current record is uncommitted (pending) exactly
//   when it is that record.
static DECODE_INLINE PacketStatus decode_words(DigitalSamples* r, const uint32_t spw, const bool tracing)
{
    const uint32_t all_ones = (1u << spw) - 1;
    BitRecord* const bits = r->bits;

    DecodeState d = {};
    d.r = r;
    d.level_rec = &r->levels[0];
    memset(d.level_rec, 0, sizeof *d.level_rec);
    r->edge_count = 0;
    d.status = PACKET_OK;

    const uint64_t words_left = 4ull * r->payload_units;
    uint32_t last = 0;
    uint32_t level_v = LEVEL_FIRST_DUE | LEVEL_NOT_COUNTING; // level 0
    uint32_t nbits = r->nbits;
    uint32_t bprev = btl_prev_state; // written back at the end
    uint32_t blast = btl_last_pos;

    // The words the cursor holds are walked directly (stores into the record could otherwise
    // alias the cursor's count); the cursor is advanced past them afterwards. When more words are
    // due than it holds, the read after the last one underflows through the cursor as usual.
    const uint8_t* const first = buffer_cursor.next;
    const uint64_t held = buffer_cursor.left > 0 ? (uint64_t)(buffer_cursor.left / 2) : 0;
    const uint8_t* const end = first + 2 * (words_left < held ? words_left : held);
    const uint8_t* next = first;
    if (nbits > SAMPLES_MAX_BITS - 1) {
        // A full record refuses the first word.
        if (next != end) {
            next += 2;
            d.status = PACKET_MAX_BITS_REACHED;
        }
    } else {
        BitRecord* top = bits + nbits;
        BitRecord* cur = nullptr; // current and previous bit record
        BitRecord* prev = nullptr;
        while (next != end) {
            const uint32_t w = (uint32_t)next[0] | ((uint32_t)next[1] << 8);
            next += 2;
            const uint32_t trace_p = bprev; // the BTL state before the word, for the trace
            const uint32_t trace_pos = blast;

            if (w < 0x8000) { // SAMPLES
                const uint32_t s = w >> 7;
                const uint32_t v = spw == 10 ? expand10_table.value[s] : s;
                const uint32_t n = (w & 0x7F) * spw + spw;
                if (v == level_v) {
                    last += n;
                    repeated_samples(next, end, w, n, last);
                } else if (DECODE_UNLIKELY(level_v & LEVEL_FIRST_DUE)) {
                    // Sets the initial level only; its samples are not counted.
                    level_v = LEVEL_NOT_COUNTING | (v & 1);
                    d.level_rec->flags = v & 1;
                } else {
                    if (DECODE_UNLIKELY(level_v & LEVEL_NOT_COUNTING)) { // the first counted word
                        last = 0xFFFFFFFFu;
                        level_v = (level_v & 1) ? all_ones : 0;
                    }
                    if (v != level_v) {
                        const uint32_t base = last + 1 + (w & 0x7F) * spw; // the first explicit sample
                        level_v = decode_edges(&d, v, level_v & 1, base, spw) ? all_ones : 0;
                    }
                    last += n;
                }
            } else if (w < 0xC000) { // BSP
                const uint32_t state = w & 0x3F;
                const int32_t index = (int32_t)((w >> 9) & 0x1F);
                BitRecord* const b = top;
                if (b != bits)
                    prev = b - 1;
                cur = b;
                const BspLabel lab = bsp_labels.entry[state];
                // DATA bits are common: their byte index without a branch.
                const bool data = lab.action == ACT_DATA;
                const uint32_t byte_count = r->data_byte_count;
                open_bit(b, last - (spw - 1), lab.field, lab.single ? -1 : index, -1, data ? (int32_t)byte_count : -1);
                if (prev != nullptr)
                    prev->end = b->start - 1; // b itself when a stuff bit reused record 0
                r->data_byte_count = byte_count + ((data && index == 7) ? 1 : 0);
                if (DECODE_UNLIKELY(lab.action > ACT_DATA))
                    decode_label_action(&d, b, lab.action, state);
            } else if (w < 0xE000) { // BTL
                // decode_usual_bits takes no word when the next commit would fill the records:
                // entered there, it would be entered again at the same word for ever.
                if (!tracing && (w & 0xE00E) == 0xC000 && bprev == BTL_SEG2 && cur == top && prev == top - 1 &&
                    top != bits && top < bits + SAMPLES_MAX_BITS - 1 && !(level_v & LEVEL_NOT_COUNTING)) {
                    next -= 2;
                    decode_usual_bits(&d, next, end, spw, last, level_v, top, cur, prev, bprev, blast);
                    continue;
                }
                const uint32_t b = w & 0xF;
                const uint32_t t = last - (spw - 1);
                const uint32_t action = btl_actions.entry[(b << 4) | bprev];
                // A previous record always comes with a current one.
                if (action != BA_NONE && prev != nullptr) {
                    BitRecord* const c = cur;
                    BitRecord* const q = prev;
                    switch (action) {
                    case BA_SYNC:
                        c->sync_start = t;
                        break;
                    case BA_SYNC_SEG2_UNKNOWN:
                        c->sync_start = t;
                        q->seg2_adjust = SEG_ADJUST_UNKNOWN;
                        q->seg2_length = t - q->seg2_start;
                        break;
                    case BA_SYNC_SEG2_NO:
                        c->sync_start = t;
                        q->seg2_adjust = SEG_ADJUST_NO;
                        q->seg2_length = t - q->seg2_start;
                        break;
                    case BA_SYNC_SEG2_YES:
                        c->sync_start = t;
                        q->seg2_adjust = SEG_ADJUST_YES;
                        q->seg2_length = t - q->seg2_start;
                        q->seg2_adjust_pos = t;
                        break;
                    case BA_SEG1:
                        c->sync_length = t - c->sync_start;
                        c->seg1_start = t;
                        c->seg1_adjust = SEG_ADJUST_NO;
                        break;
                    case BA_SEG1_ADJUSTED:
                        c->seg1_adjust = SEG_ADJUST_YES;
                        c->seg1_adjust_pos = t;
                        break;
                    case BA_SEG1_SEG2_UNKNOWN:
                        c->seg1_start = t;
                        q->seg2_adjust = SEG_ADJUST_UNKNOWN;
                        q->seg2_length = t - q->seg2_start;
                        break;
                    case BA_SEG1_SEG2_YES:
                        c->seg1_start = t;
                        q->seg2_adjust = SEG_ADJUST_YES;
                        q->seg2_length = t - q->seg2_start;
                        q->seg2_adjust_pos = t;
                        break;
                    case BA_LATE_RESYNC:
                        c->seg1_adjust = SEG_ADJUST_MAX;
                        c->seg1_adjust_pos = blast;
                        break;
                    case BA_SEG2_INIT:
                        q->seg2_start = t;
                        q->seg2_adjust = SEG_ADJUST_NO;
                        break;
                    case BA_SEG2_INIT_SEG1:
                        q->seg2_start = t;
                        q->seg2_adjust = SEG_ADJUST_NO;
                        if (q->seg1_start == 0)
                            q->seg1_start = blast;
                        q->seg1_length = t - q->seg1_start;
                        break;
                    case BA_SEG2_NO_ADJUST:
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
                if (f == (EVENT_RXSP | EVENT_TXSP) && cur != nullptr) { // a plain sample point
                    cur->tx_sample_pos = last;
                    cur->value = (int32_t)(level_v & 1);
                    cur->rx_sample_pos = last;
                    if (cur == top) // commit
                        ++top;
                } else {
                    d.cur = cur;
                    d.prev = prev;
                    d.top = top;
                    decode_event(&d, f, last, level_v & 1, spw);
                    cur = d.cur;
                    prev = d.prev;
                    top = d.top;
                }
                if (DECODE_UNLIKELY(top == bits + SAMPLES_MAX_BITS)) { // a refused STUFF flag implies it
                    if (tracing)
                        trace_word((uint16_t)w, last, spw, d.edge_pos, trace_p, trace_pos);
                    // A full record refuses the next word.
                    if (d.status == PACKET_OK && next != end) {
                        next += 2;
                        d.status = PACKET_MAX_BITS_REACHED;
                    }
                    break;
                }
            }

            if (tracing)
                trace_word((uint16_t)w, last, spw, d.edge_pos, trace_p, trace_pos);
        }
        nbits = (uint32_t)(top - bits);
    }
    PacketStatus status = d.status;
    buffer_cursor.next = next;
    buffer_cursor.left -= (int32_t)(next - first);
    if (status == PACKET_OK && words_left > held) {
        buffer_get_u16(); // the cursor ran out while words were due: its warning, then ours
        ANALYZER_ERROR("Samples count error");
        status = PACKET_SAMPLE_COUNT;
    }
    LevelRecord* const level_rec = d.level_rec;
    level_rec->nsamples = ((level_v & LEVEL_NOT_COUNTING) ? 0 : last + 1) - level_rec->start;
    r->edge_count = (uint32_t)(level_rec - r->levels);
    btl_prev_state = bprev;
    btl_last_pos = blast;
    r->nbits = nbits;
    return status;
}

PacketStatus samples_decode(DigitalSamples* r)
{
    // A samples_per_word other than 10 decodes as 8.
    const uint32_t spw = r->samples_per_word == 10 ? 10 : 8;
    if (trace_on)
        return decode_words(r, spw, true);
    if (spw == 10)
        return decode_words(r, 10, false);
    return decode_words(r, 8, false);
}
