/*
 * Decodes a packet's 16-bit words one at a time into runs of equal bus level, bit records and
 * event positions. The leading bits of a word pick its kind: samples, bit state, bit timing state
 * or events. Sample words move the current position, and the other three kinds take their
 * positions from it, so words must be handled in stream order. A bit state word opens a record,
 * timing words fill in its segments and those of the record before, and the receive sample point
 * event counts it. The timing state outlives a call, so a packet continues where the one before
 * ended.
 */
#include "reference_decoder.h"

#include <stdio.h>
#include <string.h>

#include "analyzer_log.h"
#include "buffer.h"

namespace {

// The latest timing state and its position, kept from one decode call to the next. The decoder
// itself never resets them, so a repeatable run needs straightforward_set_btl first.
uint32_t btl_prev = BTL_RESET_MODE;
uint32_t btl_last = 0;

// Samples of a two-bit group: the first f keep the level before, the rest change it.
uint32_t expand10(uint32_t s)
{
    // The top bit is the first sample as it stands, and it is the level the first group starts
    // from.
    uint32_t v = (s >> 7) & 1;
    uint32_t level = v;
    // Groups of 3, 2 and 3 samples plus the two plain end bits make ten. For example 0x36 is 0 01
    // 10 11 0 and gives 0 011 11 111 0, while ten low samples are 0x76, not 0.
    const uint32_t lo[3] = {5, 3, 1}, n[3] = {3, 2, 3};
    for (int g = 0; g < 3; ++g) {
        const uint32_t f = (s >> lo[g]) & 3;
        uint32_t b = level;
        for (uint32_t i = 0; i < n[g]; ++i) {
            // Compared with the level at the group's start, so a group holds one change at most; f
            // at or above the group's size means no change.
            b = i < f ? level : level ^ 1;
            v = (v << 1) | b;
        }
        level = b;
    }
    return (v << 1) | (s & 1);
}

} // namespace

// The second member is true for fields without a bit number; the decoder then sets the record's
// index to -1.
StateLabel straightforward_label(uint32_t state)
{
    switch (state) {
    case 0: return {CAN_FIELD_IDLE, false};
    case 1:
    case 2: return {CAN_FIELD_SOF, true};
    case 3: return {CAN_FIELD_BASE_ID, false};
    case 4: return {CAN_FIELD_SRR, true};
    case 5: return {CAN_FIELD_IDE, true};
    case 6: return {CAN_FIELD_EXTENDED_ID, false};
    case 7: return {CAN_FIELD_RTR, true};
    case 8: return {CAN_FIELD_R0, true};
    case 9:
    case 10: return {CAN_FIELD_FDF, true};
    case 11: return {CAN_FIELD_R0, true};
    case 12: return {CAN_FIELD_BRS, true};
    case 13: return {CAN_FIELD_ESI, true};
    case 14: return {CAN_FIELD_DLC, false};
    case 15: return {CAN_FIELD_DATA, false};
    case 16: return {CAN_FIELD_STUFF_CNT, false};
    case 17: return {CAN_FIELD_CRC, false};
    case 18: return {CAN_FIELD_CRC_DELIM, true};
    case 19: return {CAN_FIELD_ACK, true};
    case 20: return {CAN_FIELD_ACK_EXTRA, true};
    case 21: return {CAN_FIELD_ACK_DELIM, true};
    case 22: return {CAN_FIELD_ACK_DELIM_EXTRA, true};
    case 23:
    case 24: return {CAN_FIELD_EOF, false};
    case 25:
    case 26:
    case 27: return {CAN_FIELD_IM, false};
    case 28: return {CAN_FIELD_SUSP, false};
    case 29: return {CAN_FIELD_OVERLOAD_FLAG, false};
    case 32: return {CAN_FIELD_ACTIVE_ERROR_FLAG, false};
    case 33:
    case 34: return {CAN_FIELD_PASSIVE_ERROR_FLAG, false};
    case 35:
    case 36: return {CAN_FIELD_RECESSIVE_WAIT, false};
    case 37:
    case 38: return {CAN_FIELD_ERROR_DELIM, false};
    default: return {CAN_FIELD_UNKNOWN, false};
    }
}

namespace {

void seg2_length(BitRecord* q, uint32_t t)
{
    // Needs seg2_start from an earlier BTL_SEG2_INIT on the same record; without one it is still 0
    // and the length counts from position 0.
    q->seg2_length = t - q->seg2_start;
}

// The rule of BTL state b after state p; c is the current, q the previous bit record.
void btl_rule(uint32_t b, uint32_t p, uint32_t t, BitRecord* c, BitRecord* q)
{
    switch (b) {
    case BTL_SYNC:
        c->sync_start = t;
        // The state before tells how the previous bit's second segment ended: straight from
        // BTL_SEG2_INIT leaves the adjustment unknown, from BTL_SEG2 there was none.
        if (p == BTL_SEG2_INIT) {
            q->seg2_adjust = SEG_ADJUST_UNKNOWN;
            seg2_length(q, t);
        } else if (p == BTL_SEG2) {
            q->seg2_adjust = SEG_ADJUST_NO;
            seg2_length(q, t);
        }
        break;
    case BTL_SYNC_NO_ADJUST:
        c->sync_start = t;
        if (p == BTL_SEG2_INIT) {
            q->seg2_adjust = SEG_ADJUST_UNKNOWN;
            seg2_length(q, t);
        } else if (p == BTL_SEG2_EARLY) {
            q->seg2_adjust = SEG_ADJUST_YES;
            seg2_length(q, t);
            q->seg2_adjust_pos = t;
        } else if (p == BTL_SEG2_NO_ADJUST || p == BTL_SEG2) {
            q->seg2_adjust = SEG_ADJUST_NO;
            seg2_length(q, t);
        }
        break;
    case BTL_SEG1_FULL_RANGE:
    case BTL_SEG1:
        c->sync_length = t - c->sync_start;
        c->seg1_start = t;
        c->seg1_adjust = SEG_ADJUST_NO;
        break;
    case BTL_SEG1_NO_ADJUST:
        // What this state means depends on the one before. After a sync state the first segment
        // begins here; after another first segment state it goes on and only the adjustment is
        // noted; after a second segment state no sync state came between, so this also closes the
        // previous bit.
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
            seg2_length(q, t);
        } else if (p == BTL_SEG2_EARLY || p == BTL_SEG2) {
            c->seg1_start = t;
            q->seg2_adjust = SEG_ADJUST_YES;
            seg2_length(q, t);
            q->seg2_adjust_pos = t;
        }
        break;
    case BTL_SEG1_LATE_RESYNC:
        c->seg1_adjust = SEG_ADJUST_MAX;
        // The position of the timing word before this one, not of this one, so btl_last must not
        // be updated until the rule has run.
        c->seg1_adjust_pos = btl_last;
        break;
    case BTL_SEG2_INIT:
        // Goes to the previous record, as does the first segment's length below: by now the bit
        // these segments belong to is no longer the current one.
        q->seg2_start = t;
        q->seg2_adjust = SEG_ADJUST_NO;
        // The range test relies on the numeric order of the BTL constants.
        if (p == BTL_SEG1_FULL_RANGE || (p >= BTL_SEG1_NO_ADJUST && p <= BTL_SEG1_LATE_RESYNC)) {
            // Zero stands for a start that was never set; the position of the timing word before
            // then serves as the start.
            if (q->seg1_start == 0)
                q->seg1_start = btl_last;
            q->seg1_length = t - q->seg1_start;
        }
        break;
    case BTL_SEG2_NO_ADJUST:
        q->seg2_adjust = SEG_ADJUST_NO;
        break;
    default: // SEG1_LATE, SEG2_EARLY
        break;
    }
}

} // namespace

void straightforward_set_btl(uint32_t prev_state, uint32_t last_pos)
{
    btl_prev = prev_state;
    btl_last = last_pos;
}

PacketStatus straightforward_decode(DigitalSamples* r)
{
    const uint32_t spw = r->samples_per_word == 10 ? 10 : 8;
    LevelRecord* level = &r->levels[0];
    memset(level, 0, sizeof *level);
    r->edge_count = 0;
    uint32_t bus = 0; // the level of the latest sample; past the last run record it goes on alone
    // Four words a unit, counted in 64 bits so that a large unit count can't overflow.
    uint64_t words_left = 4ull * r->payload_units;
    uint32_t pos = 0, last = 0, edge_pos = 0, hsync_pos = 0;
    bool first_due = true, pending = false;
    BitRecord* cur = nullptr;
    BitRecord* prev = nullptr;
    PacketStatus status = PACKET_OK;

    while (words_left > 0) {
        const uint32_t w = buffer_get_u16();
        --words_left;
        // Tested after the read, so a word taken from beyond the end is dropped before it is used.
        if (buffer_remaining() < 0) {
            ANALYZER_ERROR("Samples count error");
            return PACKET_SAMPLE_COUNT;
        }
        // Keeps bits[nbits] a valid record for the rest of the loop body, until a sample point in
        // this word raises nbits.
        if (r->nbits > SAMPLES_MAX_BITS - 1)
            return PACKET_MAX_BITS_REACHED;

        if ((w & 0x8000) == 0) { // SAMPLES
            const uint32_t s = (w >> 7) & 0xFF;
            const uint32_t repeat = w & 0x7F;
            const uint32_t v = spw == 10 ? expand10(s) : s;
            // The first sample word only gives the starting level, that of its last sample. Its
            // samples aren't counted, and position 0 is the first sample of the next sample word.
            if (first_due) {
                level->flags = v & 1;
                level->nsamples = 0;
                bus = v & 1;
                pos = last = 0;
                first_due = false;
                continue;
            }
            // The repeats come first and hold the latest level, then the word's own samples
            // follow. With 8 samples a word, pos 0, a low bus, repeat 3 and 0x0F, the low run
            // grows by 24 + 4, the edge is at 28 and last becomes 31.
            level->nsamples += repeat * spw;
            for (uint32_t i = 0; i < spw; ++i) {
                const uint32_t b = (v >> (spw - 1 - i)) & 1;
                if (b != bus) {
                    // Noted even when no run record is left, since the sync positions are taken
                    // from it.
                    edge_pos = pos + repeat * spw + i;
                    if (level != &r->levels[SAMPLES_MAX_LEVELS - 1]) { // else the last run takes it
                        ++level;
                        memset(level, 0, sizeof *level);
                        level->flags = b;
                        level->start = edge_pos;
                        ++r->edge_count;
                    }
                    bus = b;
                }
                level->nsamples += 1;
            }
            pos += (repeat + 1) * spw;
            last = pos - 1;
        } else if ((w & 0x4000) == 0) { // BSP
            const uint32_t state = w & 0x3F;
            const int32_t index = (int32_t)((w >> 9) & 0x1F);
            // nbits moves on only at the receive sample point, so a second bit state word before
            // it clears and reuses the same record.
            cur = &r->bits[r->nbits];
            if (r->nbits > 0)
                prev = &r->bits[r->nbits - 1];
            pending = true;
            memset(cur, 0, sizeof *cur);
            cur->index = index;
            cur->byte_index = -1;
            // The first sample of the latest sample word: with last 31 and 8 samples a word the
            // bit starts at 24 and the one before ends at 23.
            cur->start = last - (spw - 1);
            if (prev != nullptr)
                prev->end = cur->start - 1;
            cur->value = -1;
            const StateLabel l = straightforward_label(state);
            cur->field = l.field;
            if (l.single)
                cur->index = -1;
            if (state == S_RECEIVE_SOF) {
                // The hard sync edge was reported before this record was opened, so its position
                // comes from hsync_pos.
                cur->sync_pos = hsync_pos;
                cur->tx_sample_pos = 0;
            } else if (state == S_R0_FDF || state == S_R1_FDF) {
                r->fdf_bit = (int32_t)r->nbits;
            } else if (state == S_DATA) {
                // The bit with index 7 still gets the current byte number; the count then moves on
                // for the next byte.
                cur->byte_index = (int32_t)r->data_byte_count;
                if (index == 7)
                    r->data_byte_count += 1;
            } else if (state == S_CRC_DELIM) {
                r->crc_delim_bit = (int32_t)r->nbits;
            } else if (l.field == CAN_FIELD_UNKNOWN) {
                printf("#### UNKNOWN bit %u", (unsigned)state);
            }
        } else if ((w & 0x2000) == 0) { // BTL
            const uint32_t b = w & 0xF;
            const uint32_t t = last - (spw - 1);
            // Rules need both records, but the state and position below are kept regardless, so
            // the next rule sees the true predecessor.
            if (cur != nullptr && prev != nullptr && b <= 9)
                btl_rule(b, btl_prev, t, cur, prev);
            btl_prev = b;
            btl_last = t;
        } else { // EVENT
            const uint32_t f = w & 0x1FFF;
            if (f & EVENT_START)
                r->start_pos = last;
            if (f & EVENT_TRIGGER)
                r->trigger_pos = last;
            if (f & EVENT_END)
                r->end_pos = last;
            if ((f & EVENT_TXSP) && cur != nullptr)
                cur->tx_sample_pos = last;
            if ((f & EVENT_RXSP) && cur != nullptr) {
                cur->value = (int32_t)bus;
                cur->rx_sample_pos = last;
                // Counts a record once: a further sample point on it renews value and position but
                // leaves nbits alone.
                if (pending) {
                    pending = false;
                    r->nbits += 1;
                }
            }
            if ((f & EVENT_SYNC) && cur != nullptr)
                cur->sync_pos = edge_pos;
            // Must follow the sample point above: if nbits was 4, that made it 5, so bits[4]
            // becomes the stuff bit and bits[5] takes over its field, index and byte number.
            if ((f & EVENT_STUFF) && cur != nullptr) {
                if (r->nbits == SAMPLES_MAX_BITS) {
                    status = PACKET_MAX_BITS_REACHED; // no record left for the continuation
                } else {
                    BitRecord* n = &r->bits[r->nbits];
                    memset(n, 0, sizeof *n);
                    n->field = cur->field;
                    n->index = cur->index;
                    n->byte_index = cur->byte_index;
                    n->value = -1;
                    n->start = last + spw;
                    pending = true;
                    cur->field = CAN_FIELD_STUFF;
                    cur->index = -1;
                    cur->byte_index = -1;
                    cur->end = last - 1;
                    prev = cur;
                    cur = n;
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
            // Left until here so that the remaining flags of the same word are still recorded.
            if (status != PACKET_OK)
                return status;
        }
    }
    return status;
}
