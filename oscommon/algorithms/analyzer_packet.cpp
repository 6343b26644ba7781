#include "analyzer_packet.h"

#include <stdio.h>
#include <string.h>

#include "buffer.h"

// Indexed by status value, so the order must follow the enum. A missing entry would leave a null
// pointer at the end.
static const char* const status_names[PACKET_STATUS_COUNT] = {
    "OK", "SHORT_HEADER", "UNKNOWN_HEADER_TYPE", "UNKNOWN_SAMPLE_TYPE", "MAX_BITS_REACHED",
    "LENGTH_MISMATCH", "SAMPLE_COUNT",
};

static const char* const field_names[CAN_FIELD_COUNT] = {
    "IDLE", "SOF", "BASE_ID", "EXTENDED_ID", "SRR", "RTR", "RRS", "IDE", "FDF", "R0", "BRS",
    "ESI", "DLC", "DATA", "STUFF_CNT", "CRC", "CRC_DELIM", "ACK", "ACK_EXTRA", "ACK_DELIM",
    "ACK_DELIM_EXTRA", "EOF", "IM", "SUSP", "OVERLOAD_FLAG", "ACTIVE_ERROR_FLAG",
    "PASSIVE_ERROR_FLAG", "RECESSIVE_WAIT", "ERROR_DELIM", "STUFF", "UNKNOWN",
};

const char* analyzer_packet_status_name(int32_t status)
{
    // A caller's stray value must not read past the table.
    if (status < 0 || status >= PACKET_STATUS_COUNT)
        return "?";
    return status_names[status];
}

const char* analyzer_packet_field_name(int32_t field)
{
    if (field < 0 || field >= CAN_FIELD_COUNT)
        return "?";
    return field_names[field];
}

static inline uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Header word i (1 and on) of a packet of the type, with k extra words to store.
static void header_word(DigitalSamples* r, uint32_t i, uint32_t w, uint32_t type, int32_t k)
{
    if (i == 1) {
        r->id = w & PACKET_H1_ID_MASK;
        r->ide = (w & PACKET_H1_IDE) ? 1 : 0;
        r->rtr = (w & PACKET_H1_RTR) ? 1 : 0;
    } else if (i == 2) {
        r->fdf = (w & PACKET_H2_FDF) ? 1 : 0;
        r->brs = (w & PACKET_H2_BRS) ? 1 : 0;
        r->esi = (w & PACKET_H2_ESI) ? 1 : 0;
        r->dlc = PACKET_H2_DLC(w);
    } else if (i <= 18) {
        uint8_t* d = &r->data[4 * (i - 3)];
        d[0] = (uint8_t)w;
        d[1] = (uint8_t)(w >> 8);
        d[2] = (uint8_t)(w >> 16);
        d[3] = (uint8_t)(w >> 24);
    } else if (i == 19) {
        r->timestamp_low = w;
    } else if (i == 20) {
        r->timestamp_high = w;
    } else if (type == 1) {
        if (i - 21 < (uint32_t)k && i - 21 < PACKET_MAX_EXTRA_STORED)
            r->extra[i - 21] = w;
    } else if (type == 3) {
        if (i == 21)
            r->type_word1 = w;
        else if (i == 22)
            r->type_word2 = w;
        else if (i - 23 < (uint32_t)k && i - 23 < PACKET_MAX_EXTRA_STORED)
            r->extra[i - 23] = w;
    } else if (type == 4 || type == 6) {
        if (i == 21)
            r->type_word1 = w;
        else if (i == 22)
            r->type_word2 = w;
        else if (i == 23)
            r->payload_units = w; // recomputed from the bytes left below
        else if (i - 24 < (uint32_t)k && i - 24 < PACKET_MAX_EXTRA_STORED)
            r->extra[i - 24] = w;
    }
    // type 2 stores nothing past H20; every other word is read and dropped
}

PacketStatus samples_parse_header(DigitalSamples* r)
{
    r->samples_per_word = 8;
    uint32_t n = PACKET_HEADER_WORDS;
    int32_t k = 0;
    uint32_t type = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (i == 1 && buffer_remaining() >= 4 * (int32_t)(n - 1)) {
            // The whole header is there: its words need no check each (a packet is parsed once
            // a decoded read), and the data bytes stand in order.
            const uint8_t* h = buffer_cursor.next;
            header_word(r, 1, le32(h), type, k);
            header_word(r, 2, le32(h + 4), type, k);
            memcpy(r->data, h + 8, sizeof r->data);
            r->timestamp_low = le32(h + 72);
            r->timestamp_high = le32(h + 76);
            for (uint32_t j = 21; j < n; ++j)
                header_word(r, j, le32(h + 4 * (j - 1)), type, k);
            buffer_cursor.next = h + 4 * (n - 1);
            buffer_cursor.left -= (int32_t)(4 * (n - 1));
            break;
        }
        const uint32_t w = buffer_get_u32();
        if (buffer_remaining() < 0) {
            printf(" Only %u bytes, a packet header of %u bytes is expected\n", 4 * i, 4 * n);
            return PACKET_SHORT_HEADER;
        }
        if (i == 0) {
            type = PACKET_H0_TYPE(w);
            r->packet_type = type;
            if (type == 0 || type == 5 || type >= 7)
                return PACKET_UNKNOWN_HEADER_TYPE;
            if (type == 2 || type == 3)
                n += 2;
            else if (type == 4 || type == 6)
                n += 3;
            if (type == 6)
                r->samples_per_word = 10;
            r->seq = PACKET_H0_SEQ(w);
            r->done = (w & PACKET_H0_DONE) ? 1 : 0;
            r->error = (w & PACKET_H0_ERROR) ? 1 : 0;
            r->extra_count = (int32_t)PACKET_H0_EXTRA_COUNT(w);
            k = (r->extra_count + 1) / 2;
            n += (uint32_t)k;
            r->nwords = PACKET_H0_NWORDS(w);
        } else {
            header_word(r, i, w, type, k);
        }
    }
    if (type != 2)
        r->payload_units = (uint32_t)(buffer_remaining() / PACKET_UNIT_BYTES);
    return PACKET_OK;
}

PacketStatus analyzer_packet_header(DigitalSamples* r, const uint8_t* bytes, int32_t length)
{
    r->clock_mhz = 80;
    r->nbits = 0;
    r->data_byte_count = 0;
    r->fdf_bit = -1;
    r->crc_delim_bit = -1;
    r->edge_count = 0;
    r->reserved = -1;
    r->ringing_samples = 0;
    r->spiking_samples = 0;
    r->payload_units = 0;

    buffer_init(bytes, length);
    const uint32_t length_words = buffer_get_u32();
    // Compared as numbers, never multiplied: a word of 0x40000016 must not pass for 88 bytes.
    if ((int64_t)length_words != (int64_t)(length / 4))
        return PACKET_LENGTH_MISMATCH;
    return samples_parse_header(r);
}

PacketStatus analyzer_packet_parse(DigitalSamples* r, const uint8_t* bytes, int32_t length)
{
    const PacketStatus status = analyzer_packet_header(r, bytes, length);
    if (status != PACKET_OK)
        return status;
    return samples_decode(r);
}
