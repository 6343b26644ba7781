// Sample packets as the analyzer delivers them, and the packet entry that decodes one.
//
// Wire format (little-endian): a u32 length in 32-bit words (itself included), 21 header words
// H0..H20, 0/2/3 type words by packet type, (extra_count + 1) / 2 extra words, then 8-byte units of
// four 16-bit sample words; trailing bytes that do not fill a unit are ignored.
#pragma once

#include <stdint.h>

#include "digital_samples.h"

enum {
    PACKET_HEADER_WORDS = 21,            // H0..H20
    PACKET_MIN_BYTES = 4 + 4 * 21,       // length word and fixed header, no payload
    PACKET_UNIT_BYTES = 8,               // four sample words
    PACKET_MAX_EXTRA_STORED = 4,
};

// H0
#define PACKET_H0_TYPE(w) (((w) >> 24) & 0xFFu)
#define PACKET_H0_SEQ(w) (((w) >> 16) & 0xFFu)
#define PACKET_H0_DONE 0x8000u
#define PACKET_H0_ERROR 0x4000u
#define PACKET_H0_EXTRA_COUNT(w) (((w) >> 8) & 0x3Fu)
#define PACKET_H0_NWORDS(w) ((w) & 0x1Fu)
// H1
#define PACKET_H1_ID_MASK 0x1FFFFFFFu
#define PACKET_H1_RTR 0x20000000u
#define PACKET_H1_IDE 0x40000000u
// H2
#define PACKET_H2_FDF 0x8000u
#define PACKET_H2_BRS 0x4000u
#define PACKET_H2_ESI 0x2000u
#define PACKET_H2_DLC(w) (((w) >> 8) & 0xFu)

// Validates one packet (bytes at its length word, length its size in bytes), parses its header
// and decodes its payload into the record.
PacketStatus analyzer_packet_parse(DigitalSamples* record, const uint8_t* bytes, int32_t length);

// The packet entry up to the payload: resets the per-packet fields, checks the length word and
// parses the header; on PACKET_OK the read cursor stands at the first sample word.
PacketStatus analyzer_packet_header(DigitalSamples* record, const uint8_t* bytes, int32_t length);

// Reads the header through the read cursor: PACKET_OK, PACKET_SHORT_HEADER or
// PACKET_UNKNOWN_HEADER_TYPE.
PacketStatus samples_parse_header(DigitalSamples* record);

// Names of a PacketStatus and of a CanField; "?" outside the tables.
const char* analyzer_packet_status_name(int32_t status);
const char* analyzer_packet_field_name(int32_t field);
